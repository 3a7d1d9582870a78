#include "platform/text/text_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/text/utf.h"

namespace tessorin::platform {
namespace {

// Where the first NUL of the `n` readable units at `text` is, else n. Four
// units a look: the test is nonzero exactly when one of them is zero, and
// they are then looked at one by one.
std::size_t FindNul(const char16_t *text, std::size_t n) noexcept {
    constexpr std::uint64_t kOnes = 0x0001000100010001u;
    constexpr std::uint64_t kTops = 0x8000800080008000u;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        std::uint64_t units;
        std::memcpy(&units, text + i, sizeof units);
        if ((units - kOnes) & ~units & kTops) break;
    }
    while (i < n && text[i] != 0) ++i;
    return i;
}

}  // namespace

bool TextWriter::Put(char16_t unit) noexcept {
    if (cut_ || length_ + 1 >= capacity_) {
        cut_ = true;
        return false;
    }
    buffer_[length_++] = unit;
    buffer_[length_] = 0;
    return true;
}

TextWriter &TextWriter::Text(const char16_t *text) noexcept {
    if (!text) return Text(kNullText);
    // One unit past the room is enough to see whether the cut splits a pair.
    const std::size_t room = cut_ ? 0 : capacity_ - 1 - length_;
    std::size_t n = 0;
    while (n <= room && text[n]) ++n;
    return Text(std::u16string_view(text, n));
}

TextWriter &TextWriter::Text(const char16_t *text, std::size_t readable) noexcept {
    if (!text) return Text(kNullText);
    // As above: one unit past the room, when there is one.
    const std::size_t room = cut_ ? 0 : capacity_ - 1 - length_;
    return Text(std::u16string_view(text, FindNul(text, std::min(readable, room + 1))));
}

TextWriter &TextWriter::Text(std::u16string_view text) noexcept {
    if (cut_) return *this;
    const std::size_t room = capacity_ - 1 - length_;
    std::size_t n = text.size();
    if (n > room) {
        n = room;
        if (n > 0 && IsHighSurrogate(text[n - 1]) && IsLowSurrogate(text[n])) --n;
        cut_ = true;
    }
    std::copy_n(text.data(), n, buffer_ + length_);
    length_ += n;
    buffer_[length_] = 0;
    return *this;
}

TextWriter &TextWriter::Int(std::int64_t value, int zero_padded_width) noexcept {
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (zero_padded_width <= 0 && !cut_ && capacity_ - length_ >= kLongestInteger) {
        length_ += WriteInteger(buffer_ + length_, value);
        return *this;
    }
    const int width = zero_padded_width < 20 ? zero_padded_width : 20;
    const int digits = DigitCount(magnitude);
    const auto units =
        static_cast<std::size_t>((digits > width - negative ? digits : width - negative) + negative);
    return Short(units, [&](char16_t *start) {
        char16_t *p = PutDigits(start + units, magnitude);
        while (p > start + negative) *--p = u'0';
        if (negative) *start = u'-';
    });
}

TextWriter &TextWriter::Hex(std::uint32_t value) noexcept {
    char digits[9];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    for (const char *p = digits; p < end; ++p) Put(static_cast<char16_t>(*p >= 'a' ? *p - 'a' + 'A' : *p));
    return *this;
}

TextWriter &TextWriter::Fixed(double value, char16_t separator) noexcept {
    // "%f" prints the whole number of millionths nearest to the value. Below
    // 2^52 the product's fraction is exact and a half is a double, so the
    // product rounds to the same side of every half as the exact value does:
    // only a product at a half needs the general conversion, to break the tie.
    const double millionths = value * 1e6;
    if (std::fabs(millionths) < 0x1p52) {
        // floor() without a call: the truncation, one down below zero.
        double whole = static_cast<double>(static_cast<std::int64_t>(millionths));
        if (whole > millionths) whole -= 1.0;
        const double fraction = millionths - whole;
        if (fraction != 0.5) {
            const auto count = static_cast<std::int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            const std::uint64_t magnitude =
                count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
            const bool negative = std::signbit(value);  // "-0.000000" too, as "%f" has it
            const std::uint64_t integral = magnitude / 1000000;
            // Below 2^32, with room for the longest such text: written forwards, no digits counted.
            constexpr std::size_t kLongest32 = 1 + 10 + 7;
            if (integral <= 0xFFFFFFFFu && !cut_ && capacity_ - 1 - length_ >= kLongest32) {
                const auto decimals = static_cast<std::uint32_t>(magnitude - integral * 1000000);
                char16_t *p = buffer_ + length_;
                if (negative) *p++ = u'-';
                p = PutUnsigned(p, static_cast<std::uint32_t>(integral));
                *p = separator;
                const std::uint32_t high = decimals / 10000;
                const std::uint32_t low = decimals - high * 10000;
                PutTwoDigits(p + 1, high);
                PutTwoDigits(p + 3, low / 100);
                PutTwoDigits(p + 5, low % 100);
                p[7] = 0;
                length_ = static_cast<std::size_t>(p + 7 - buffer_);
                return *this;
            }
            const auto units = static_cast<std::size_t>(negative + DigitCount(integral) + 7);
            Short(units, [&](char16_t *start) {
                // Six decimals, zeros kept, a pair at a time.
                const auto decimals = static_cast<std::uint32_t>(magnitude - integral * 1000000);
                char16_t *const point = start + units - 7;
                *point = separator;
                PutTwoDigits(point + 1, decimals / 10000);
                PutTwoDigits(point + 3, decimals / 100 % 100);
                PutTwoDigits(point + 5, decimals % 100);
                PutDigits(point, integral);
                if (negative) *start = u'-';
            });
            return *this;
        }
    }
    // Largest double in fixed notation: 309 digits, sign, point and six decimals.
    char digits[330];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) return *this;
    char16_t units[sizeof digits];
    std::size_t n = 0;
    for (const char *p = digits; p < end; ++p) units[n++] = *p == '.' ? separator : static_cast<char16_t>(*p);
    Text(std::u16string_view(units, n));
    return *this;
}

}  // namespace tessorin::platform
