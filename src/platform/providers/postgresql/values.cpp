#include "platform/providers/postgresql/values.h"

#include <libpq-fe.h>

#include <charconv>
#include <limits>

#include "platform/com/unsigned96.h"
#include "platform/providers/postgresql/handles.h"

namespace tessorin::platform::postgresql {
namespace {

// The built-in types' OIDs, fixed since PostgreSQL's first catalogs.
enum : std::uint32_t {
    kBool = 16,
    kBytea = 17,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kFloat4 = 700,
    kFloat8 = 701,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kNumeric = 1700,
};

constexpr int kDecimalMaxScale = 28;

template <class Number>
bool ReadWhole(std::string_view text, Number &value) noexcept {
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

// Reads ISO dates and times as DateStyle ISO writes them, left to right;
// every step fails on anything unexpected.
class IsoReader {
public:
    explicit IsoReader(std::string_view text) noexcept : text_(text) {}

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

// YYYY-MM-DD; a year of five digits or more is left to fail the calendar.
bool ReadDate(IsoReader &in, SYSTEMTIME &t) noexcept {
    std::uint32_t year = 0;
    if (!in.Number(4, 7, year) || !in.Take('-') || !in.Field(2, t.wMonth) || !in.Take('-') ||
        !in.Field(2, t.wDay))
        return false;
    t.wYear = static_cast<std::uint16_t>(year > 0xFFFF ? 0xFFFF : year);
    return true;
}

// HH:MM:SS with up to six digits of fraction, as microseconds.
bool ReadTime(IsoReader &in, SYSTEMTIME &t, std::uint32_t &microseconds) noexcept {
    microseconds = 0;
    if (!in.Field(2, t.wHour) || !in.Take(':') || !in.Field(2, t.wMinute) || !in.Take(':') ||
        !in.Field(2, t.wSecond))
        return false;
    if (in.Take('.')) {
        int digits = 0;
        if (!in.Number(1, 6, microseconds, &digits)) return false;
        for (; digits < 6; ++digits) microseconds *= 10;
    }
    return true;
}

// The zone's offset from UTC, +HH[:MM[:SS]], which the session's time zone
// already applied.
bool SkipOffset(IsoReader &in) noexcept {
    if (!in.Take('+') && !in.Take('-')) return false;
    std::uint16_t part = 0;
    if (!in.Field(2, part)) return false;
    for (int i = 0; i < 2 && in.Take(':'); ++i)
        if (!in.Field(2, part)) return false;
    return true;
}

bool ToOleDate(const SYSTEMTIME &t, std::uint32_t microseconds, double &date) noexcept {
    double calendar = 0;
    if (!SystemTimeToVariantTime(&t, &calendar)) return false;
    date = WithSecondFraction(calendar, microseconds / 1e6);
    return true;
}

bool ParseDateTime(ValueKind kind, std::string_view text, double &date) noexcept {
    IsoReader in(text);
    SYSTEMTIME t{};
    std::uint32_t microseconds = 0;
    if (kind == ValueKind::Time) {
        // A time alone stands on day 0, 30 December 1899, as in the other providers.
        t.wYear = 1899;
        t.wMonth = 12;
        t.wDay = 30;
        if (!ReadTime(in, t, microseconds)) return false;
    } else {
        if (!ReadDate(in, t)) return false;
        if (kind != ValueKind::Date && (!in.Take(' ') || !ReadTime(in, t, microseconds))) return false;
        if (kind == ValueKind::TimestampTz && !SkipOffset(in)) return false;
    }
    // Anything left (" BC") and any field out of the calendar's range: the text.
    return in.AtEnd() && ToOleDate(t, microseconds, date);
}

// numeric's text (digits, an optional point and sign; no exponent) into a
// DECIMAL, keeping its scale as far as 28 digits allow; false for NaN, the
// infinities and every value without an exact DECIMAL.
bool ParseNumeric(std::string_view text, DECIMAL &out) noexcept {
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

bool AppendVariant(VARIANT &value, Snapshot &rows) noexcept {
    return rows.Append(value);
}

bool AppendText(std::string_view text, Snapshot &rows) noexcept {
    return rows.AppendUtf8Text(text.data(), text.size());
}

bool AppendBytes(std::string_view text, Snapshot &rows) noexcept {
    // Hex or escape format, whichever bytea_output the session has.
    std::size_t count = 0;
    const LibpqMemory<unsigned char> bytes(
        PQunescapeBytea(reinterpret_cast<const unsigned char *>(text.data()), &count));
    return bytes && rows.AppendBytes(bytes.get(), count);
}

}  // namespace

ValueKind KindOf(std::uint32_t type_oid) noexcept {
    switch (type_oid) {
        case kInt2:
            return ValueKind::Int2;
        case kInt4:
            return ValueKind::Int4;
        case kInt8:
            return ValueKind::Int8;
        case kFloat4:
            return ValueKind::Float4;
        case kFloat8:
            return ValueKind::Float8;
        case kNumeric:
            return ValueKind::Numeric;
        case kBool:
            return ValueKind::Bool;
        case kDate:
            return ValueKind::Date;
        case kTime:
            return ValueKind::Time;
        case kTimestamp:
            return ValueKind::Timestamp;
        case kTimestampTz:
            return ValueKind::TimestampTz;
        case kBytea:
            return ValueKind::Bytes;
        default:
            return ValueKind::Text;
    }
}

bool AppendValue(ValueKind kind, std::string_view text, Snapshot &rows) noexcept {
    VARIANT value;
    VariantInit(&value);
    switch (kind) {
        case ValueKind::Int2:
            if (!ReadWhole(text, value.iVal)) break;
            value.vt = VT_I2;
            return AppendVariant(value, rows);
        case ValueKind::Int4:
            if (!ReadWhole(text, value.lVal)) break;
            return rows.AppendInt32(value.lVal);
        case ValueKind::Int8: {
            std::int64_t number = 0;
            if (!ReadWhole(text, number)) break;
            if (number >= std::numeric_limits<std::int32_t>::min() &&
                number <= std::numeric_limits<std::int32_t>::max())
                return rows.AppendInt32(static_cast<std::int32_t>(number));
            return rows.AppendInt64Digits(number);
        }
        case ValueKind::Float4:
            // from_chars reads NaN and the infinities as PostgreSQL writes them.
            if (!ReadWhole(text, value.fltVal)) break;
            value.vt = VT_R4;
            return AppendVariant(value, rows);
        case ValueKind::Float8: {
            double number = 0;
            if (!ReadWhole(text, number)) break;
            return rows.AppendDouble(number);
        }
        case ValueKind::Numeric:
            if (!ParseNumeric(text, value.decVal)) break;
            value.vt = VT_DECIMAL;
            return AppendVariant(value, rows);
        case ValueKind::Bool:
            if (text != "t" && text != "f") break;
            return rows.AppendBool(text == "t");
        case ValueKind::Date:
        case ValueKind::Time:
        case ValueKind::Timestamp:
        case ValueKind::TimestampTz: {
            double date = 0;
            if (!ParseDateTime(kind, text, date)) break;
            return rows.AppendDate(date);
        }
        case ValueKind::Bytes:
            return AppendBytes(text, rows);
        case ValueKind::Text:
            break;
    }
    // A value the kind's reader does not take (DateStyle changed by the host,
    // say) comes as the server wrote it.
    return AppendText(text, rows);
}

}  // namespace tessorin::platform::postgresql
