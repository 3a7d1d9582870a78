#include "platform/providers/value_text.h"

#include "platform/com/unsigned96.h"

namespace tessorin::platform {
namespace {

constexpr int kDecimalMaxScale = 28;

}  // namespace

bool DateTimeReader::Number(int least, int most, std::uint32_t &value) noexcept {
    value = 0;
    int count = 0;
    for (; count < most && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++count, ++pos_)
        value = value * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
    return count >= least;
}

bool DateTimeReader::Fraction(std::uint32_t &microseconds) noexcept {
    microseconds = 0;
    if (!Take('.')) return true;
    const std::size_t start = pos_;
    if (!Number(1, 6, microseconds)) return false;
    for (std::size_t digits = pos_ - start; digits < 6; ++digits) microseconds *= 10;
    return true;
}

bool ParseDecimal(std::string_view text, DECIMAL &out) noexcept {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return false;
    // Trailing zeros wait: they are dropped where keeping them would not fit.
    std::size_t zeros = 0;
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.remove_suffix(1);
        ++zeros;
    }
    if (fraction.size() > static_cast<std::size_t>(kDecimalMaxScale)) return false;
    Unsigned96 mantissa;
    for (std::string_view digits : {whole, fraction}) {
        for (char c : digits)
            if (c < '0' || c > '9' || !mantissa.MultiplyAdd(10, static_cast<std::uint32_t>(c - '0')))
                return false;
    }
    auto scale = static_cast<int>(fraction.size());
    for (; zeros > 0 && scale < kDecimalMaxScale && mantissa.MultiplyAdd(10, 0); --zeros) ++scale;
    out.scale = static_cast<std::uint8_t>(scale);
    out.sign = negative && !mantissa.IsZero() ? DECIMAL_NEG : 0;
    out.hi32 = mantissa.High32();
    out.lo64 = mantissa.Low64();
    return true;
}

}  // namespace tessorin::platform
