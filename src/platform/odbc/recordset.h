// The recordset the provider returns: the shared snapshot, filled from one
// result of a statement when it opens.
#pragma once

#include "platform/ado.h"
#include "platform/error_collection.h"

namespace tessorin::platform::odbc {

// The recordset for the current result of `statement` (an SQLHSTMT with result
// columns), fetched to its end; a null `statement` (no result had columns)
// gives a closed one. A failure is reported through `errors` and leaves `out`
// empty.
HRESULT OpenSnapshot(void *statement, ErrorCollection &errors, RefPtr<Recordset> &out) noexcept;

}  // namespace tessorin::platform::odbc
