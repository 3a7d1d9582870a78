// How MariaDB's and MySQL's values, as the text protocol sends them, become
// the values of the snapshot. The choice is made once per column, from the
// type, flags and character set the server reports.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string_view>

#include "platform/providers/snapshot.h"

namespace tessorin::platform::mariadb {

enum class ValueKind : std::uint8_t {
    Small,    // TINYINT, SMALLINT, YEAR: VT_I2, or VT_I4 where it does not fit
    Integer,  // MEDIUMINT, INT, BIGINT: VT_I4 when it fits, else VT_BSTR of its exact digits
    Float,    // VT_R4
    Double,   // VT_R8
    Decimal,  // VT_DECIMAL when it fits exactly, else VT_BSTR of its text
    Bool,     // BIT(1): VT_BOOL
    Date,     // VT_DATE, or VT_BSTR of the text where VT_DATE cannot hold it
    Time,     // (a zero date, a year before 100, a TIME beyond a day or below zero)
    DateTime,
    Bytes,  // binary strings, BIT(n), GEOMETRY: VT_ARRAY | VT_UI1
    Text,   // every other type: VT_BSTR of the UTF-8 the server sent
};

ValueKind KindOf(const MYSQL_FIELD &field) noexcept;

// Appends the non-null value `text` as the next cell of `rows`; false when
// memory ran out.
bool AppendValue(ValueKind kind, std::string_view text, Snapshot &rows) noexcept;

}  // namespace tessorin::platform::mariadb
