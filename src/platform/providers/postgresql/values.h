// How PostgreSQL's values, as text in its own output formats, become the
// values of the snapshot. The choice is made once per column, from the type
// OID the server reports (a domain reports its base type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/variant.h"
#include "platform/providers/snapshot.h"

namespace tessorin::platform::postgresql {

enum class ValueKind : std::uint8_t {
    Int2,     // VT_I2
    Int4,     // VT_I4
    Int8,     // VT_I4 when it fits, else VT_BSTR of its exact digits
    Float4,   // VT_R4
    Float8,   // VT_R8
    Numeric,  // VT_DECIMAL when it fits exactly, else VT_BSTR of its text
    Bool,     // VT_BOOL
    Date,     // VT_DATE, or VT_BSTR of the text where VT_DATE cannot hold it
    Time,     // (infinity, a year before 100 or after 9999, BC, 24:00:00)
    Timestamp,
    TimestampTz,  // the wall-clock time in the session's time zone
    Bytes,        // VT_ARRAY | VT_UI1
    Text,         // every other type: VT_BSTR of PostgreSQL's text
};

ValueKind KindOf(std::uint32_t type_oid) noexcept;

// Appends the non-null value whose text is `text` (NUL-terminated, as libpq
// gives it) as the next cell of `rows`; false when memory ran out.
bool AppendValue(ValueKind kind, std::string_view text, Snapshot &rows) noexcept;

}  // namespace tessorin::platform::postgresql
