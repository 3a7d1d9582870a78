#include "platform/providers/odbc/values.h"

#include "platform/providers/odbc/odbc_api.h"

#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "platform/com/unsigned96.h"

namespace tessorin::platform::odbc {
namespace {

using Wide = Unsigned96;

constexpr int kDecimalMaxScale = 28;

HRESULT SetText(std::u16string_view text, VARIANT *out) noexcept {
    BSTR copy = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
    if (!copy) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    out->bstrVal = copy;
    return S_OK;
}

HRESULT SetAscii(std::string_view ascii, VARIANT *out) noexcept {
    char16_t units[64];
    const std::size_t count = ascii.size() < std::size(units) ? ascii.size() : std::size(units);
    for (std::size_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(ascii[i]);
    return SetText(std::u16string_view(units, count), out);
}

template <class Integer>
HRESULT SetDigits(Integer value, VARIANT *out) noexcept {
    char digits[24] = {};
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return SetAscii(std::string_view(digits, static_cast<std::size_t>(end - digits)), out);
}

// Beyond 32 bits the exact digits, which no double could keep.
template <class Integer>
HRESULT SetInteger(Integer value, bool small, VARIANT *out) noexcept {
    if (small && std::in_range<std::int16_t>(value)) {
        out->vt = VT_I2;
        out->iVal = static_cast<std::int16_t>(value);
        return S_OK;
    }
    if (std::in_range<std::int32_t>(value)) {
        out->vt = VT_I4;
        out->lVal = static_cast<std::int32_t>(value);
        return S_OK;
    }
    return SetDigits(value, out);
}

// Appends `value` with at least `width` digits.
void AppendNumber(std::string &text, long value, int width) {
    char digits[24] = {};
    const auto end = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value).ptr;
    if (value < 0) text.push_back('-');
    for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) text.push_back('0');
    text.append(digits, end);
}

// The calendar value as ISO-8601 text, for what VT_DATE cannot hold (year 0,
// an hour past 23 from a duration-like TIME).
HRESULT SetDateText(const SYSTEMTIME &t, std::int32_t year, long hour, bool date, bool time,
                    std::uint32_t nanoseconds, VARIANT *out) noexcept {
    std::string text;
    try {
        text.reserve(40);
        if (date) {
            AppendNumber(text, year, 4);
            text.push_back('-');
            AppendNumber(text, t.wMonth, 2);
            text.push_back('-');
            AppendNumber(text, t.wDay, 2);
        }
        if (time) {
            if (date) text.push_back(' ');
            AppendNumber(text, hour, 2);
            text.push_back(':');
            AppendNumber(text, t.wMinute, 2);
            text.push_back(':');
            AppendNumber(text, t.wSecond, 2);
            if (nanoseconds) {
                std::string fraction;
                AppendNumber(fraction, static_cast<long>(nanoseconds), 9);
                while (fraction.back() == '0') fraction.pop_back();
                text.push_back('.');
                text += fraction;
            }
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return SetAscii(text, out);
}

HRESULT SetDate(const SYSTEMTIME &t, std::int32_t year, long hour, bool date, bool time,
                std::uint32_t nanoseconds, VARIANT *out) noexcept {
    double calendar = 0;
    if (year >= 0 && hour >= 0 && hour <= 23 && nanoseconds < 1000000000u) {
        SYSTEMTIME fields = t;
        fields.wYear = static_cast<std::uint16_t>(year);
        fields.wHour = static_cast<std::uint16_t>(hour);
        if (SystemTimeToVariantTime(&fields, &calendar)) {
            out->vt = VT_DATE;
            out->date = WithSecondFraction(calendar, nanoseconds / 1e9);
            return S_OK;
        }
    }
    return SetDateText(t, year, hour, date, time, nanoseconds, out);
}

SYSTEMTIME Epoch() noexcept {
    SYSTEMTIME t{};
    t.wYear = 1899;
    t.wMonth = 12;
    t.wDay = 30;
    return t;
}

bool MultiplyAdd(Wide &value, unsigned digit) noexcept {
    return value.MultiplyAdd(10, digit);
}

}  // namespace

ColumnType ColumnTypeOf(std::int16_t sql_type, bool is_unsigned) noexcept {
    ValueKind kind;
    switch (sql_type) {
        case SQL_SMALLINT:
        case SQL_TINYINT:
            kind = ValueKind::Small;
            break;
        case SQL_INTEGER:
        case SQL_BIGINT:
            kind = ValueKind::Integer;
            break;
        case SQL_REAL:
            kind = ValueKind::Real;
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            kind = ValueKind::Double;
            break;
        case SQL_BIT:
            kind = ValueKind::Bit;
            break;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            kind = ValueKind::Date;
            break;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            kind = ValueKind::Time;
            break;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            kind = ValueKind::Timestamp;
            break;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            kind = ValueKind::Decimal;
            break;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            kind = ValueKind::Binary;
            break;
        default:
            kind = ValueKind::Text;
            break;
    }
    return {kind, IsIntegerKind(kind) && is_unsigned};
}

bool IsIntegerKind(ValueKind kind) noexcept {
    return kind == ValueKind::Small || kind == ValueKind::Integer;
}

bool IsFixedSize(ValueKind kind) noexcept {
    return kind != ValueKind::Decimal && kind != ValueKind::Text && kind != ValueKind::Binary &&
           kind != ValueKind::Time;
}

FixedLayout LayoutOf(ColumnType type) noexcept {
    switch (type.kind) {
        // Every integer is read at 64 bits: unsigned columns and drivers that
        // widen a type then need no case of their own.
        case ValueKind::Small:
        case ValueKind::Integer:
            return {static_cast<std::int16_t>(type.is_unsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT),
                    sizeof(SQLBIGINT)};
        case ValueKind::Real:
            return {SQL_C_FLOAT, sizeof(SQLREAL)};
        case ValueKind::Double:
            return {SQL_C_DOUBLE, sizeof(SQLDOUBLE)};
        case ValueKind::Bit:
            return {SQL_C_BIT, sizeof(SQLCHAR)};
        case ValueKind::Date:
            return {SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT)};
        case ValueKind::Timestamp:
            return {SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT)};
        default:
            return {SQL_C_WCHAR, 0};
    }
}

HRESULT FixedValue(ColumnType type, const void *data, VARIANT *out) noexcept {
    VariantInit(out);
    switch (type.kind) {
        case ValueKind::Small:
        case ValueKind::Integer: {
            const bool small = type.kind == ValueKind::Small;
            if (type.is_unsigned) {
                SQLUBIGINT value;
                std::memcpy(&value, data, sizeof value);
                return SetInteger(value, small, out);
            }
            SQLBIGINT value;
            std::memcpy(&value, data, sizeof value);
            return SetInteger(value, small, out);
        }
        case ValueKind::Real:
            out->vt = VT_R4;
            std::memcpy(&out->fltVal, data, sizeof out->fltVal);
            return S_OK;
        case ValueKind::Double:
            out->vt = VT_R8;
            std::memcpy(&out->dblVal, data, sizeof out->dblVal);
            return S_OK;
        case ValueKind::Bit:
            out->vt = VT_BOOL;
            out->boolVal = *static_cast<const SQLCHAR *>(data) ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case ValueKind::Date: {
            SQL_DATE_STRUCT d;
            std::memcpy(&d, data, sizeof d);
            SYSTEMTIME t{};
            t.wMonth = d.month;
            t.wDay = d.day;
            return SetDate(t, d.year, 0, true, false, 0, out);
        }
        case ValueKind::Timestamp: {
            SQL_TIMESTAMP_STRUCT d;
            std::memcpy(&d, data, sizeof d);
            SYSTEMTIME t{};
            t.wMonth = d.month;
            t.wDay = d.day;
            t.wMinute = d.minute;
            t.wSecond = d.second;
            return SetDate(t, d.year, d.hour, true, true, d.fraction, out);
        }
        default:
            return E_UNEXPECTED;
    }
}

HRESULT TextValue(ValueKind kind, std::u16string_view text, VARIANT *out) noexcept {
    VariantInit(out);
    if (kind == ValueKind::Decimal && ParseDecimal(text, &out->decVal)) {
        out->vt = VT_DECIMAL;
        return S_OK;
    }
    if (kind == ValueKind::Time && ParseTimeOfDay(text, &out->date)) {
        out->vt = VT_DATE;
        return S_OK;
    }
    return SetText(text, out);
}

bool ParseTimeOfDay(std::u16string_view text, double *out) noexcept {
    std::size_t i = 0;
    const auto number = [&](std::size_t digits, std::uint16_t &value) {
        value = 0;
        for (std::size_t end = i + digits; i < end; ++i) {
            if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return false;
            value = static_cast<std::uint16_t>(value * 10 + (text[i] - u'0'));
        }
        return true;
    };
    // A time alone stands on day 0, as in the SQLite provider.
    SYSTEMTIME t = Epoch();
    if (!number(2, t.wHour) || i >= text.size() || text[i++] != u':' || !number(2, t.wMinute)) return false;
    // SQLite's texts may leave the seconds out.
    if (i < text.size() && (text[i++] != u':' || !number(2, t.wSecond))) return false;
    double fraction = 0;
    if (i < text.size() && text[i] == u'.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i, scale /= 10)
            fraction += (text[i] - u'0') * scale;
    }
    double calendar = 0;
    if (i != text.size() || !SystemTimeToVariantTime(&t, &calendar)) return false;
    *out = WithSecondFraction(calendar, fraction);
    return true;
}

bool ParseDecimal(std::u16string_view text, DECIMAL *out) noexcept {
    std::size_t i = 0;
    auto digit_at = [&](std::size_t at) { return at < text.size() && text[at] >= u'0' && text[at] <= u'9'; };
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';

    Wide mantissa = 0;
    int scale = 0;
    // Zeros wait until a later digit shows they are not trailing: trailing
    // ones may be dropped when room runs out, or cancelled by the exponent.
    int pending_zeros = 0;
    bool any_digit = false;
    auto take_digit = [&](unsigned d) {
        any_digit = true;
        if (d == 0) {
            ++pending_zeros;
            return true;
        }
        for (; pending_zeros > 0; --pending_zeros)
            if (!MultiplyAdd(mantissa, 0)) return false;
        return MultiplyAdd(mantissa, d);
    };
    for (; digit_at(i); ++i)
        if (!take_digit(static_cast<unsigned>(text[i] - u'0'))) return false;
    if (i < text.size() && text[i] == u'.') {
        for (++i; digit_at(i); ++i, ++scale)
            if (!take_digit(static_cast<unsigned>(text[i] - u'0'))) return false;
    }
    if (!any_digit) return false;

    long exponent = 0;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) exponent_negative = text[i++] == u'-';
        if (!digit_at(i)) return false;
        for (; digit_at(i); ++i) {
            exponent = exponent * 10 + (text[i] - u'0');
            if (exponent > 1000) return false;
        }
        if (exponent_negative) exponent = -exponent;
    }
    if (i != text.size()) return false;

    const long written_scale = scale - exponent;
    long exact_scale = written_scale - pending_zeros;
    for (; exact_scale < 0; ++exact_scale)
        if (!MultiplyAdd(mantissa, 0)) return false;
    if (mantissa.IsZero() && exact_scale > kDecimalMaxScale) exact_scale = kDecimalMaxScale;
    for (; exact_scale > kDecimalMaxScale && mantissa.Remainder(10) == 0; --exact_scale)
        mantissa.DivideBy(10);
    if (exact_scale > kDecimalMaxScale) return false;
    // The trailing zeros back, as many as fit: they carry the column's scale.
    for (; pending_zeros > 0 && exact_scale < kDecimalMaxScale && exact_scale < written_scale;
         --pending_zeros, ++exact_scale)
        if (!MultiplyAdd(mantissa, 0)) break;

    out->scale = static_cast<std::uint8_t>(exact_scale);
    out->sign = negative && !mantissa.IsZero() ? DECIMAL_NEG : 0;
    out->hi32 = mantissa.High32();
    out->lo64 = mantissa.Low64();
    return true;
}

}  // namespace tessorin::platform::odbc
