// The recordset the provider returns: the shared snapshot, filled from one
// result of a statement when it opens.
#pragma once

#include "platform/ado/ado.h"
#include "platform/ado/error_collection.h"

namespace tessorin::platform::odbc {

// Where SQLGetData reaches with a statement's driver, beside unbound columns
// after the last bound one.
struct GetDataReach {
    bool bound = false;       // a bound column too, of the row a fetch stands on (SQL_GD_BOUND)
    bool any_column = false;  // an unbound column before a bound one (SQL_GD_ANY_COLUMN)
    // Any row of a block, after SQLSetPos; the driver also cuts a value
    // longer than its bound buffer cleanly.
    bool block_rows = false;
    // Texts come as UTF-8 (SQL_C_CHAR) rather than UTF-16: the driver's wide conversion loses some.
    bool narrow_texts = false;
};

// The recordset for the current result of `statement` (an SQLHSTMT with result
// columns), fetched to its end, after which its cursor is closed; a null
// `statement` (no result had columns) gives a closed one. A failure is
// reported through `errors` and leaves `out` empty.
HRESULT OpenSnapshot(void *statement, GetDataReach reach, ErrorCollection &errors,
                     RefPtr<Recordset> &out) noexcept;

}  // namespace tessorin::platform::odbc
