#include "platform/providers/postgresql/values.h"

#include <libpq-fe.h>

#include <limits>

#include "platform/providers/postgresql/handles.h"
#include "platform/providers/value_text.h"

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

// YYYY-MM-DD; a year of five digits or more is left to fail the calendar.
bool ReadDate(DateTimeReader &in, SYSTEMTIME &t) noexcept {
    std::uint32_t year = 0;
    if (!in.Number(4, 7, year) || !in.Take('-') || !in.Field(2, t.wMonth) || !in.Take('-') ||
        !in.Field(2, t.wDay))
        return false;
    t.wYear = static_cast<std::uint16_t>(year > 0xFFFF ? 0xFFFF : year);
    return true;
}

// HH:MM:SS with up to six digits of fraction, as microseconds.
bool ReadTime(DateTimeReader &in, SYSTEMTIME &t, std::uint32_t &microseconds) noexcept {
    return in.Field(2, t.wHour) && in.Take(':') && in.Field(2, t.wMinute) && in.Take(':') &&
           in.Field(2, t.wSecond) && in.Fraction(microseconds);
}

// The zone's offset from UTC, +HH[:MM[:SS]], which the session's time zone
// already applied.
bool SkipOffset(DateTimeReader &in) noexcept {
    if (!in.Take('+') && !in.Take('-')) return false;
    std::uint16_t part = 0;
    if (!in.Field(2, part)) return false;
    for (int i = 0; i < 2 && in.Take(':'); ++i)
        if (!in.Field(2, part)) return false;
    return true;
}

bool ParseDateTime(ValueKind kind, std::string_view text, DateText &date) noexcept {
    DateTimeReader in(text);
    SYSTEMTIME &t = date.calendar;
    std::uint32_t &microseconds = date.microseconds;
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
    return in.AtEnd() && IsCalendarTime(t);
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
            if (!ParseWhole(text, value.iVal)) break;
            value.vt = VT_I2;
            return AppendVariant(value, rows);
        case ValueKind::Int4:
            if (!ParseWhole(text, value.lVal)) break;
            return rows.AppendInt32(value.lVal);
        case ValueKind::Int8: {
            std::int64_t number = 0;
            if (!ParseWhole(text, number)) break;
            if (number >= std::numeric_limits<std::int32_t>::min() &&
                number <= std::numeric_limits<std::int32_t>::max())
                return rows.AppendInt32(static_cast<std::int32_t>(number));
            return rows.AppendInt64Digits(number);
        }
        case ValueKind::Float4:
            // from_chars reads NaN and the infinities as PostgreSQL writes them.
            if (!ParseWhole(text, value.fltVal)) break;
            value.vt = VT_R4;
            return AppendVariant(value, rows);
        case ValueKind::Float8: {
            double number = 0;
            if (!ParseWhole(text, number)) break;
            return rows.AppendDouble(number);
        }
        case ValueKind::Numeric:
            if (!ParseDecimal(text, value.decVal)) break;
            value.vt = VT_DECIMAL;
            return AppendVariant(value, rows);
        case ValueKind::Bool:
            if (text != "t" && text != "f") break;
            return rows.AppendBool(text == "t");
        case ValueKind::Date:
        case ValueKind::Time:
        case ValueKind::Timestamp:
        case ValueKind::TimestampTz: {
            DateText date;
            if (!ParseDateTime(kind, text, date)) break;
            return rows.AppendDate(date.calendar, date.SecondFraction());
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
