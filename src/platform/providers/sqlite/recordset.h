// The recordset the provider returns: the shared snapshot, filled from one
// statement when it opens.
#pragma once

#include <sqlite3.h>

#include "platform/ado/ado.h"
#include "platform/ado/error_collection.h"
#include "platform/providers/sqlite/statement_cache.h"

namespace tessorin::platform::sqlite {

// The recordset for `statement`, whose first step gave `first_step`, stepped
// to its end; no statement (none had result columns) gives a closed one. A
// failure is reported through `errors` and leaves `out` empty.
HRESULT OpenSnapshot(StatementLease &statement, int first_step, ErrorCollection &errors,
                     RefPtr<Recordset> &out) noexcept;

}  // namespace tessorin::platform::sqlite
