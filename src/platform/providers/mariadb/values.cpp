#include "platform/providers/mariadb/values.h"

#include <charconv>
#include <limits>

#include "platform/com/unsigned96.h"
#include "platform/com/variant.h"

namespace tessorin::platform::mariadb {
namespace {

// The character set number of binary strings.
constexpr unsigned kBinaryCharset = 63;
constexpr int kDecimalMaxScale = 28;

template <class Number>
bool ReadWhole(std::string_view text, Number &value) noexcept {
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

// Reads the server's dates and times (YYYY-MM-DD, HH:MM:SS[.ffffff]) left to
// right; every step fails on anything unexpected.
class Reader {
public:
    explicit Reader(std::string_view text) noexcept : text_(text) {}

    bool AtEnd() const noexcept { return pos_ == text_.size(); }
    bool Take(char c) noexcept {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // From `least` to `most` digits; `digits` says how many there were.
    bool Number(int least, int most, std::uint32_t &value, int *digits = nullptr) noexcept {
        value = 0;
        int count = 0;
        for (; count < most && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
             ++count, ++pos_)
            value = value * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
        if (digits) *digits = count;
        return count >= least;
    }
    bool Field(int width, std::uint16_t &field) noexcept {
        std::uint32_t value = 0;
        if (!Number(width, width, value)) return false;
        field = static_cast<std::uint16_t>(value);
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool ReadDate(Reader &in, SYSTEMTIME &t) noexcept {
    return in.Field(4, t.wYear) && in.Take('-') && in.Field(2, t.wMonth) && in.Take('-') &&
           in.Field(2, t.wDay);
}

// HH:MM:SS with up to six digits of fraction, as microseconds; a TIME's hours
// may run to three digits, which the calendar then refuses.
bool ReadTime(Reader &in, SYSTEMTIME &t, std::uint32_t &microseconds) noexcept {
    microseconds = 0;
    std::uint32_t hour = 0;
    if (!in.Number(2, 3, hour) || !in.Take(':') || !in.Field(2, t.wMinute) || !in.Take(':') ||
        !in.Field(2, t.wSecond))
        return false;
    t.wHour = static_cast<std::uint16_t>(hour);
    if (in.Take('.')) {
        int digits = 0;
        if (!in.Number(1, 6, microseconds, &digits)) return false;
        for (; digits < 6; ++digits) microseconds *= 10;
    }
    return true;
}

bool ParseDateTime(ValueKind kind, std::string_view text, double &date) noexcept {
    Reader in(text);
    SYSTEMTIME t{};
    std::uint32_t microseconds = 0;
    if (kind == ValueKind::Time) {
        // A time alone stands on day 0, 30 December 1899, as in the other providers;
        // a negative one is no time of day.
        t.wYear = 1899;
        t.wMonth = 12;
        t.wDay = 30;
        if (!ReadTime(in, t, microseconds) || t.wHour > 23) return false;
    } else {
        if (!ReadDate(in, t)) return false;
        if (kind == ValueKind::DateTime && (!in.Take(' ') || !ReadTime(in, t, microseconds) || t.wHour > 23))
            return false;
    }
    // Zero dates ('0000-00-00'), years before 100, anything left over: the text.
    double calendar = 0;
    if (!in.AtEnd() || !SystemTimeToVariantTime(&t, &calendar)) return false;
    // Before the epoch the time of day counts away from zero, as it does in
    // SystemTimeToVariantTime itself.
    const double extra = microseconds / 1e6 / 86400.0;
    date = calendar >= 0 ? calendar + extra : calendar - extra;
    return true;
}

// DECIMAL's text (digits, an optional point and sign) into a DECIMAL, keeping
// its scale as far as 28 digits allow; false for every value without an exact
// DECIMAL.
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

bool AppendInteger(bool small, std::string_view text, Snapshot &rows) noexcept {
    std::int64_t number = 0;
    // BIGINT UNSIGNED past INT64_MAX: the server's digits are exact.
    if (!ReadWhole(text, number)) return rows.AppendUtf8Text(text.data(), text.size());
    if (small && number >= std::numeric_limits<std::int16_t>::min() &&
        number <= std::numeric_limits<std::int16_t>::max()) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I2;
        value.iVal = static_cast<std::int16_t>(number);
        return rows.Append(value);
    }
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max())
        return rows.AppendInt32(static_cast<std::int32_t>(number));
    return rows.AppendInt64Digits(number);
}

}  // namespace

ValueKind KindOf(const MYSQL_FIELD &field) noexcept {
    switch (field.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_YEAR:
            return ValueKind::Small;
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
            return ValueKind::Integer;
        case MYSQL_TYPE_FLOAT:
            return ValueKind::Float;
        case MYSQL_TYPE_DOUBLE:
            return ValueKind::Double;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
            return ValueKind::Decimal;
        case MYSQL_TYPE_BIT:
            return field.length == 1 ? ValueKind::Bool : ValueKind::Bytes;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            return ValueKind::Date;
        case MYSQL_TYPE_TIME:
            return ValueKind::Time;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
            return ValueKind::DateTime;
        case MYSQL_TYPE_GEOMETRY:
            return ValueKind::Bytes;
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
            return field.charsetnr == kBinaryCharset ? ValueKind::Bytes : ValueKind::Text;
        default:
            return ValueKind::Text;
    }
}

bool AppendValue(ValueKind kind, std::string_view text, Snapshot &rows) noexcept {
    VARIANT value;
    VariantInit(&value);
    switch (kind) {
        case ValueKind::Small:
        case ValueKind::Integer:
            return AppendInteger(kind == ValueKind::Small, text, rows);
        case ValueKind::Float:
            if (!ReadWhole(text, value.fltVal)) break;
            value.vt = VT_R4;
            return rows.Append(value);
        case ValueKind::Double: {
            double number = 0;
            if (!ReadWhole(text, number)) break;
            return rows.AppendDouble(number);
        }
        case ValueKind::Decimal:
            if (!ParseDecimal(text, value.decVal)) break;
            value.vt = VT_DECIMAL;
            return rows.Append(value);
        case ValueKind::Bool:
            if (text.size() != 1) break;
            return rows.AppendBool(text[0] != 0);
        case ValueKind::Date:
        case ValueKind::Time:
        case ValueKind::DateTime: {
            double date = 0;
            if (!ParseDateTime(kind, text, date)) break;
            return rows.AppendDate(date);
        }
        case ValueKind::Bytes:
            return rows.AppendBytes(text.data(), text.size());
        case ValueKind::Text:
            break;
    }
    // A value the kind's reader does not take comes as the server wrote it.
    return rows.AppendUtf8Text(text.data(), text.size());
}

}  // namespace tessorin::platform::mariadb
