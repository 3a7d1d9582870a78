// The one path by which the outcome of an ODBC call reaches the caller: as the
// status, as the connection's Errors and as the thread's error object.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ado/error_collection.h"
#include "platform/ado/object_state.h"
#include "platform/com/status.h"
#include "platform/providers/failure.h"

namespace tessorin::platform::odbc {

// The kind of handle a call was made on, which keeps its diagnostics; the
// values are ODBC's SQL_HANDLE_* codes.
enum class HandleType : std::int16_t { Environment = 1, Connection = 2, Statement = 3 };

// `rc` is the SQLRETURN of a call on `handle`. S_OK for SQL_SUCCESS and
// SQL_SUCCESS_WITH_INFO, S_FALSE for SQL_NO_DATA, whose meaning is the
// caller's to judge. Any other `rc` clears `errors` and adds every diagnostic
// record of `handle` in order (its native error and message), sets the
// thread's error object to the first message and returns
// DB_E_ABORTLIMITREACHED when a record tells of a timeout (HYT00, HYT01,
// psqlodbc's statement_timeout, MariaDB's max_statement_time),
// DB_E_ERRORSINCOMMAND when the first SQLSTATE is of class 42 (syntax or
// access rule), E_FAIL otherwise. A null `handle` (one that could not be
// allocated) has no records.
HRESULT Check(std::int16_t rc, HandleType type, void *handle, ErrorCollection &errors) noexcept;

// True for SQL_SUCCESS and SQL_SUCCESS_WITH_INFO, reporting nothing: only for
// a call whose failure the caller works around.
bool Accepted(std::int16_t rc) noexcept;

// A failure the provider finds itself (failure.h) has native error 0.
inline constexpr OwnNative kOwnNative = OwnNative::Zero;

}  // namespace tessorin::platform::odbc
