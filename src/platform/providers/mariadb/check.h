// What the server's and Connector/C's messages become: an Errors entry each,
// which failure.h's Report puts out, and the status of the call that failed.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/status.h"
#include "platform/providers/failure.h"

namespace tessorin::platform::mariadb {

// An error or a warning, as it becomes an Errors entry.
struct Message {
    std::string sqlstate;
    std::int32_t native = 0;  // the server's error number, or Connector/C's CR_ number
    std::u16string text;      // SQLSTATE: message
};

// The session's last error. Throws std::bad_alloc.
Message MessageOf(MYSQL *session);
// A row of SHOW WARNINGS (Level, Code, Message); an error's SQLSTATE is not
// among them, so `sqlstate` gives it. Throws std::bad_alloc.
Message MessageOf(std::int32_t code, std::string_view text, std::string_view sqlstate);

// Whether `error` is the end of a statement by the server's own time bound
// (max_statement_time, or MySQL's max_execution_time).
bool IsStatementTimeout(const Message &error) noexcept;

// DB_E_ABORTLIMITREACHED for a statement timeout, DB_E_ERRORSINCOMMAND for an
// error of SQLSTATE class 42, E_FAIL for every other.
HRESULT StatusOf(const Message &error) noexcept;

// A failure the provider finds itself (failure.h) has the status for its
// native number.
inline constexpr OwnNative kOwnNative = OwnNative::Status;

}  // namespace tessorin::platform::mariadb
