// The recordset the provider returns: the shared snapshot, filled from one
// result of a statement when it opens.
#pragma once

#include "platform/ado/ado.h"
#include "platform/ado/error_collection.h"

namespace tessorin::platform::odbc {

class CommandWatchdog;

// The recordset for the current result of `statement` (an SQLHSTMT with result
// columns), fetched to its end; a null `statement` (no result had columns)
// gives a closed one. A failure is reported through `errors` and leaves `out`
// empty; once `watchdog` (if any) has expired the fetch stops with
// DB_E_ABORTLIMITREACHED and `errors` cleared.
HRESULT OpenSnapshot(void *statement, const CommandWatchdog *watchdog, ErrorCollection &errors,
                     RefPtr<Recordset> &out) noexcept;

}  // namespace tessorin::platform::odbc
