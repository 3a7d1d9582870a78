// How SQLite's values become the snapshot's cells. The choice is made per
// value: SQLite types values, not columns, and the declared type of a column
// only refines what its values mean.
#pragma once

#include <sqlite3.h>

#include "platform/com/status.h"
#include "platform/com/variant.h"
#include "platform/providers/snapshot.h"

namespace tessorin::platform::sqlite {

enum class ColumnKind {
    Plain,
    DateTime,  // declared DATE, DATETIME, TIMESTAMP or TIME: ISO-8601 text reads as VT_DATE
    Boolean,   // declared BOOLEAN or BIT: the integers 0 and 1 read as VT_BOOL
};

// The kind of a column from sqlite3_column_decltype (null for an expression).
ColumnKind KindOfDeclaredType(const char *declared) noexcept;

// The value of `column` in the current row of `statement` as the next cell of
// `rows`: S_OK, or E_OUTOFMEMORY with the cell not added.
HRESULT AppendColumn(sqlite3_stmt *statement, int column, ColumnKind kind, Snapshot &rows) noexcept;

// The same value into `out` (which owns nothing yet). S_OK, or E_OUTOFMEMORY
// with `out` left VT_EMPTY.
HRESULT ReadColumn(sqlite3_stmt *statement, int column, ColumnKind kind, VARIANT *out) noexcept;

}  // namespace tessorin::platform::sqlite
