#include "core/text_writer.h"

#include <charconv>
#include <cmath>

#include "core/code_page.h"
#include "core/state.h"

namespace tessorin::core {
namespace {

constexpr std::u16string_view kNullText = u"(null)";

constexpr bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

TextWriter::TextWriter(char16_t *buffer, std::size_t capacity) noexcept : buffer_(buffer), capacity_(capacity) {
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

bool TextWriter::PutPair(char16_t high, char16_t low) noexcept {
    // Half a pair would be no character at all for a host that converts it.
    if (cut_ || length_ + 2 >= capacity_) {
        cut_ = true;
        return false;
    }
    Put(high);
    return Put(low);
}

TextWriter &TextWriter::Text(const char16_t *text) noexcept {
    if (!text) return Text(kNullText);
    // text[1] is there to read: at worst it is the closing NUL.
    for (; *text; ++text) {
        if (IsHighSurrogate(text[0]) && IsLowSurrogate(text[1])) {
            if (!PutPair(text[0], text[1])) break;
            ++text;
        } else if (!Put(*text)) {
            break;
        }
    }
    return *this;
}

TextWriter &TextWriter::Text(std::u16string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            if (!PutPair(text[i], text[i + 1])) break;
            ++i;
        } else if (!Put(text[i])) {
            break;
        }
    }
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
    char digits[24];
    const auto magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
    if (value < 0) Put(u'-');
    for (int pad = zero_padded_width - static_cast<int>(end - digits) - (value < 0); pad > 0; --pad) Put(u'0');
    for (const char *p = digits; p < end; ++p) Put(static_cast<char16_t>(*p));
    return *this;
}

TextWriter &TextWriter::Hex(std::uint32_t value) noexcept {
    char digits[9];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    for (const char *p = digits; p < end; ++p)
        Put(static_cast<char16_t>(*p >= 'a' ? *p - 'a' + 'A' : *p));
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
