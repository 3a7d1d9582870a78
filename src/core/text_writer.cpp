#include "core/text_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/code_page.h"
#include "core/state.h"

namespace tessorin::core {
namespace {

constexpr std::u16string_view kNullText = u"(null)";

constexpr bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

TextWriter::TextWriter(char16_t *buffer, std::size_t capacity) noexcept
    : buffer_(buffer), capacity_(capacity) {
    buffer_[0] = 0;
}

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

TextWriter &TextWriter::Narrow(const char *text) noexcept {
    if (!text) return Text(kNullText);
    const bool code_page = CurrentLocale() == TextLocale::Russian;
    for (; *text; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        const char16_t unit = code_page ? DecodeCodePage1251(byte) : static_cast<char16_t>(byte);
        if (unit == 0 || !Put(unit)) break;
    }
    return *this;
}

TextWriter &TextWriter::Int(std::int64_t value, int zero_padded_width) noexcept {
    // Written backwards into room for a sign, 19 digits and the widest padding asked for.
    char16_t units[32];
    char16_t *const end = units + sizeof units / sizeof units[0];
    char16_t *p = end;
    auto magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        *--p = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const int width = zero_padded_width < 20 ? zero_padded_width : 20;
    while (end - p < width - (value < 0)) *--p = u'0';
    if (value < 0) *--p = u'-';
    return Text(std::u16string_view(p, static_cast<std::size_t>(end - p)));
}

TextWriter &TextWriter::Hex(std::uint32_t value) noexcept {
    char digits[9];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    for (const char *p = digits; p < end; ++p) Put(static_cast<char16_t>(*p >= 'a' ? *p - 'a' + 'A' : *p));
    return *this;
}

TextWriter &TextWriter::Fixed(double value) noexcept {
    // Largest double in fixed notation: 309 digits, sign, point and six decimals.
    char digits[330];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) return *this;
    const char16_t separator = CurrentLocale() == TextLocale::Russian ? u',' : u'.';
    for (const char *p = digits; p < end; ++p) Put(*p == '.' ? separator : static_cast<char16_t>(*p));
    return *this;
}

}  // namespace tessorin::core
