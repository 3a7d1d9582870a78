// The one path by which a failing sqlite3 call reaches the caller: as the
// status, as the connection's Errors and as the thread's error object.
#pragma once

#include <sqlite3.h>

#include <string_view>

#include "platform/ado/error_collection.h"
#include "platform/ado/object_state.h"
#include "platform/com/status.h"
#include "platform/providers/failure.h"

namespace tessorin::platform::sqlite {

// What kind of call failed, which decides the status.
enum class Call { Open, Prepare, Step, Other };

// S_OK for SQLITE_OK, SQLITE_ROW and SQLITE_DONE. Any other `rc` clears
// `errors` and adds one entry (the extended code and message of `db`, or of
// `rc` alone when there is no handle), sets the thread's error object to the
// same message and returns DB_E_ERRORSINCOMMAND for a statement SQLite could
// not compile, E_OUTOFMEMORY for SQLITE_NOMEM, E_FAIL otherwise.
HRESULT Check(int rc, sqlite3 *db, Call call, ErrorCollection &errors) noexcept;

// A failure the provider finds itself (failure.h) has native error 0.
inline constexpr OwnNative kOwnNative = OwnNative::Zero;

}  // namespace tessorin::platform::sqlite
