#include "core/text_writer.h"

#include <charconv>
#include <cmath>

#include "core/code_page.h"
#include "core/state.h"

namespace tessorin::core {

using platform::DigitCount;
using platform::PutDigits;
using platform::PutTwoDigits;

TextWriter &TextWriter::Narrow(const char *text) noexcept {
    if (!text) {
        Text(kNullText);
        return *this;
    }
    const bool code_page = CurrentLocale() == TextLocale::Russian;
    for (; *text; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        const char16_t unit = code_page ? DecodeCodePage1251(byte) : static_cast<char16_t>(byte);
        if (unit == 0 || !Put(unit)) break;
    }
    return *this;
}

TextWriter &TextWriter::Fixed(double value) noexcept {
    const char16_t separator = CurrentLocale() == TextLocale::Russian ? u',' : u'.';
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

}  // namespace tessorin::core
