// Readers of the values that a server sends as text, for the providers whose servers do: numbers
// taken whole, decimals kept exact, and dates and times read left to right into calendar fields.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "platform/com/variant.h"

namespace tessorin::platform {

// `text` as a `Number`, with nothing before or after it.
template <class Number>
bool ParseWhole(std::string_view text, Number &value) noexcept {
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

// Reads dates and times (YYYY-MM-DD, HH:MM:SS[.ffffff]) left to right; every step fails on
// anything unexpected.
class DateTimeReader {
public:
    explicit DateTimeReader(std::string_view text) noexcept : text_(text) {}

    bool AtEnd() const noexcept { return pos_ == text_.size(); }
    bool Take(char c) noexcept {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // From `least` to `most` digits.
    bool Number(int least, int most, std::uint32_t &value) noexcept;
    bool Field(int width, std::uint16_t &field) noexcept {
        std::uint32_t value = 0;
        if (!Number(width, width, value)) return false;
        field = static_cast<std::uint16_t>(value);
        return true;
    }
    // Up to six digits of a second after a '.', as microseconds; none without the '.'.
    bool Fraction(std::uint32_t &microseconds) noexcept;

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A date read from text: calendar fields (IsCalendarTime takes them) and microseconds past the second.
struct DateText {
    SYSTEMTIME calendar{};
    std::uint32_t microseconds = 0;
    double SecondFraction() const noexcept { return microseconds / 1e6; }
};

// A decimal's text (digits, an optional point and sign; no exponent) into a DECIMAL, keeping its
// scale as far as 28 digits allow; false for every text without an exact DECIMAL.
bool ParseDecimal(std::string_view text, DECIMAL &out) noexcept;

}  // namespace tessorin::platform
