// Decimal digits, written without a locale: what every layer that writes a
// number into UTF-16 shares.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessorin::platform {

// "00" to "99": the two units of each number below 100, in turn.
inline constexpr struct DigitPairs {
    char16_t units[200];
    constexpr DigitPairs() : units() {
        for (int i = 0; i < 100; ++i) {
            units[2 * i] = static_cast<char16_t>(u'0' + i / 10);
            units[2 * i + 1] = static_cast<char16_t>(u'0' + i % 10);
        }
    }
} kDigitPairs;

// The two digits of `value` (below 100) at `out`.
inline void PutTwoDigits(char16_t *out, unsigned value) noexcept {
    std::memcpy(out, kDigitPairs.units + 2 * value, 2 * sizeof(char16_t));
}

// "YYYY.MM.DD hh:mm:ss", the text of a date: its units at `out`, no NUL. Years
// have four digits at most.
inline constexpr std::size_t kDateTextUnits = 19;
inline void PutDateText(char16_t *out, unsigned year, unsigned month, unsigned day, unsigned hour,
                        unsigned minute, unsigned second) noexcept {
    PutTwoDigits(out, year / 100u);
    PutTwoDigits(out + 2, year % 100u);
    out[4] = u'.';
    PutTwoDigits(out + 5, month);
    out[7] = u'.';
    PutTwoDigits(out + 8, day);
    out[10] = u' ';
    PutTwoDigits(out + 11, hour);
    out[13] = u':';
    PutTwoDigits(out + 14, minute);
    out[16] = u':';
    PutTwoDigits(out + 17, second);
}

// Room for "%d" of any 64-bit integer: a sign, 19 digits and the NUL.
inline constexpr std::size_t kLongestInteger = 21;

// The digits of `value` from `out`, no NUL; returns their end.
char16_t *PutUnsigned(char16_t *out, std::uint32_t value) noexcept;

// "%d" into `out`, which has room for kLongestInteger units; the length, the
// NUL not counted.
std::size_t WriteInteger(char16_t *out, std::int64_t value) noexcept;

namespace detail {
// 10^0 to 10^19.
inline constexpr auto kPowersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t &entry : powers) {
        entry = power;
        power *= 10;  // wraps once, after the last
    }
    return powers;
}();
}  // namespace detail

// Decimal digits of `value`, 1 for 0: from its bit length, one look to correct.
[[gnu::always_inline]] inline int DigitCount(std::uint64_t value) noexcept {
    value |= 1;  // the same count, and 0 counts one digit
    const int bits = 64 - std::countl_zero(value);
    const int guess = (bits * 1233) >> 12;  // 1233 / 4096 just above log10(2)
    return guess + (value >= detail::kPowersOfTen[guess] ? 1 : 0);
}

// Writes `value`'s digits backwards, two at a time, ending before `end`;
// returns where they start. In 32 bits once it fits: cheaper divisions.
[[gnu::always_inline]] inline char16_t *PutDigits(char16_t *end, std::uint64_t value) noexcept {
    char16_t *p = end;
    // The remainder from the quotient: one division, not two.
    while (value > 0xFFFFFFFFu) {
        const std::uint64_t quotient = value / 100;
        p -= 2;
        PutTwoDigits(p, static_cast<unsigned>(value - quotient * 100));
        value = quotient;
    }
    auto rest = static_cast<std::uint32_t>(value);
    while (rest >= 100) {
        const std::uint32_t quotient = rest / 100;
        p -= 2;
        PutTwoDigits(p, rest - quotient * 100);
        rest = quotient;
    }
    if (rest >= 10) {
        p -= 2;
        PutTwoDigits(p, rest);
    } else {
        *--p = static_cast<char16_t>(u'0' + rest);
    }
    return p;
}

}  // namespace tessorin::platform
