// How the values of a result column become the VARIANTs the provider hands
// out. ODBC types columns, not values: the choice is made once per column
// from the SQL type SQLDescribeColW reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/status.h"
#include "platform/com/variant.h"

namespace tessorin::platform::odbc {

enum class ValueKind {
    Small,    // SMALLINT, TINYINT: VT_I2, or VT_I4 for an unsigned value past it
    Integer,  // INTEGER, BIGINT: VT_I4 when it fits, else its exact digits as VT_BSTR
    Real,     // REAL: VT_R4
    Double,   // FLOAT, DOUBLE: VT_R8
    Bit,      // BIT: VT_BOOL
    Date,     // DATE, TIME, TIMESTAMP: VT_DATE, or the value as text when the
    Time,     // calendar of VT_DATE cannot hold it; a TIME is read as text
    Timestamp,
    Decimal,  // NUMERIC, DECIMAL: read as text; VT_DECIMAL when it fits exactly, else VT_BSTR
    Text,     // character data, and every type not named here: the driver's text as VT_BSTR
    Binary,   // VT_ARRAY | VT_UI1
};

struct ColumnType {
    ValueKind kind;
    bool is_unsigned;  // read for the integer kinds only
};

// `sql_type` as SQLDescribeColW gives it (ODBC 2 date codes included).
ColumnType ColumnTypeOf(std::int16_t sql_type, bool is_unsigned) noexcept;
bool IsIntegerKind(ValueKind kind) noexcept;

// Every kind but Decimal, Text and Binary has a value of a fixed size, which
// can be bound and fetched in blocks. The others come whole only in parts,
// through SQLGetData.
bool IsFixedSize(ValueKind kind) noexcept;

struct FixedLayout {
    std::int16_t c_type;  // SQL_C_* to fetch as
    std::size_t size;     // bytes of one value
};
FixedLayout LayoutOf(ColumnType type) noexcept;

// One non-null value of a fixed-size kind, as `LayoutOf` lays it out, into
// `out` (which owns nothing yet). E_OUTOFMEMORY leaves `out` VT_EMPTY.
HRESULT FixedValue(ColumnType type, const void *data, VARIANT *out) noexcept;
// The whole text of a non-null Decimal or Text value.
HRESULT TextValue(ValueKind kind, std::u16string_view text, VARIANT *out) noexcept;

// Decimal text as ODBC drivers write it (sign, digits, a point, an exponent)
// into the 96-bit DECIMAL, keeping its scale where it fits. False when the
// text is not such a number or the value has no exact DECIMAL.
bool ParseDecimal(std::u16string_view text, DECIMAL *out) noexcept;
// A time of day as drivers write a TIME ("HH:MM:SS", a fraction after it) as an OLE date on day 0.
// False for a duration past 23:59:59 or below zero (MySQL's TIME runs to ±838:59:59), which is
// then kept as the driver's text.
bool ParseTimeOfDay(std::u16string_view text, double *out) noexcept;

}  // namespace tessorin::platform::odbc
