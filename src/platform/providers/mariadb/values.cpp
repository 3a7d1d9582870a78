/*
 * Turns one column value, received as text, into a typed cell of a Snapshot. KindOf sorts a
 * column's reported type into a ValueKind, and AppendValue takes that kind with each value and
 * picks the reader for it. The readers parse strictly: text they cannot take whole is appended as
 * UTF-8 text, so a column may mix typed cells and strings. The append calls' results are passed
 * straight back, so false comes from the Snapshot and not from a failed parse.
 */
#include "platform/providers/mariadb/values.h"

#include <limits>

#include "platform/com/variant.h"
#include "platform/providers/value_text.h"

namespace tessorin::platform::mariadb {
namespace {

// The character set number of binary strings.
constexpr unsigned kBinaryCharset = 63;

// YYYY-MM-DD.
bool ReadDate(DateTimeReader &in, SYSTEMTIME &t) noexcept {
    return in.Field(4, t.wYear) && in.Take('-') && in.Field(2, t.wMonth) && in.Take('-') &&
           in.Field(2, t.wDay);
}

// HH:MM:SS with up to six digits of fraction, as microseconds; a TIME's hours
// may run to three digits, which the calendar then refuses.
bool ReadTime(DateTimeReader &in, SYSTEMTIME &t, std::uint32_t &microseconds) noexcept {
    std::uint32_t hour = 0;
    if (!in.Number(2, 3, hour) || !in.Take(':') || !in.Field(2, t.wMinute) || !in.Take(':') ||
        !in.Field(2, t.wSecond))
        return false;
    // Three digits at most, so the narrowing loses nothing.
    t.wHour = static_cast<std::uint16_t>(hour);
    return in.Fraction(microseconds);
}

// Fills `date` as it reads, so after false it may be half written and must be dropped. For
// example, the TIME 25:00:00 parses but fails the hour test, and the caller then appends its text.
bool ParseDateTime(ValueKind kind, std::string_view text, DateText &date) noexcept {
    DateTimeReader in(text);
    SYSTEMTIME &t = date.calendar;
    std::uint32_t &microseconds = date.microseconds;
    if (kind == ValueKind::Time) {
        // A time alone stands on day 0, 30 December 1899, as in the other providers;
        // a negative one is no time of day.
        t.wYear = 1899;
        t.wMonth = 12;
        t.wDay = 30;
        if (!ReadTime(in, t, microseconds) || t.wHour > 23) return false;
    } else {
        if (!ReadDate(in, t)) return false;
        // A Date skips this whole test, so a time of day after it is left unread and fails AtEnd
        // below.
        if (kind == ValueKind::DateTime && (!in.Take(' ') || !ReadTime(in, t, microseconds) || t.wHour > 23))
            return false;
    }
    // Zero dates ('0000-00-00'), years before 100, anything left over: the text.
    return in.AtEnd() && IsCalendarTime(t);
}

// Picks the narrowest form by value, not by column: with `small` set, 1200 becomes VT_I2, while
// 40000 from an unsigned SMALLINT exceeds 32767 and goes on to the 32-bit case.
bool AppendInteger(bool small, std::string_view text, Snapshot &rows) noexcept {
    std::int64_t number = 0;
    // BIGINT UNSIGNED past INT64_MAX: the server's digits are exact.
    if (!ParseWhole(text, number)) return rows.AppendUtf8Text(text.data(), text.size());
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
    // From 2147483648 up, or below -2147483648.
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
            // For BIT the length counts bits, so BIT(8) goes to Bytes.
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
            // TEXT and BLOB columns share these type codes, as do CHAR and BINARY; only the
            // character set tells them apart.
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
            if (!ParseWhole(text, value.fltVal)) break;
            value.vt = VT_R4;
            return rows.Append(value);
        case ValueKind::Double: {
            double number = 0;
            if (!ParseWhole(text, number)) break;
            return rows.AppendDouble(number);
        }
        case ValueKind::Decimal:
            if (!ParseDecimal(text, value.decVal)) break;
            // DECIMAL overlays the whole VARIANT, its reserved first word lying on `vt`, so the
            // tag is set after the parse has written decVal.
            value.vt = VT_DECIMAL;
            return rows.Append(value);
        case ValueKind::Bool:
            if (text.size() != 1) break;
            // BIT arrives as a raw byte, not a digit, hence the comparison with 0 and not '0'.
            return rows.AppendBool(text[0] != 0);
        case ValueKind::Date:
        case ValueKind::Time:
        case ValueKind::DateTime: {
            DateText date;
            if (!ParseDateTime(kind, text, date)) break;
            // The fraction goes separately because SYSTEMTIME holds nothing finer than
            // milliseconds.
            return rows.AppendDate(date.calendar, date.SecondFraction());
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
