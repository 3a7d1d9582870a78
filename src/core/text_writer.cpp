#include "core/text_writer.h"

#include <charconv>
#include <cmath>

#include "core/code_page.h"
#include "core/state.h"

namespace tessorin::core {
namespace {

constexpr std::u16string_view kNullText = u"(null)";

}  // namespace

TextWriter::TextWriter(char16_t *buffer, std::size_t capacity) noexcept : buffer_(buffer), capacity_(capacity) {
    buffer_[0] = 0;
}

void TextWriter::Put(char16_t unit) noexcept {
    if (length_ + 1 >= capacity_) return;
    buffer_[length_++] = unit;
    buffer_[length_] = 0;
}

TextWriter &TextWriter::Text(const char16_t *text) noexcept {
    if (!text) return Text(kNullText);
    for (; *text && length_ + 1 < capacity_; ++text) Put(*text);
    return *this;
}

TextWriter &TextWriter::Text(std::u16string_view text) noexcept {
    for (std::size_t i = 0; i < text.size() && length_ + 1 < capacity_; ++i) Put(text[i]);
    return *this;
}

TextWriter &TextWriter::Narrow(const char *text) noexcept {
    if (!text) return Text(kNullText);
    const bool code_page = CurrentLocale() == TextLocale::Russian;
    for (; *text && length_ + 1 < capacity_; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        const char16_t unit = code_page ? DecodeCodePage1251(byte) : static_cast<char16_t>(byte);
        if (unit == 0) break;
        Put(unit);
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
