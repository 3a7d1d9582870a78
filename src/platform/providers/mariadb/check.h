// The one path by which the server's and Connector/C's messages reach the
// caller: as the status, as the connection's Errors and as the thread's error
// object.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/error_collection.h"
#include "platform/com/status.h"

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

// Clears `errors` and adds every message in order as a failure of `status`;
// what memory does not hold is left out.
void Record(HRESULT status, const std::vector<Message> &messages, ErrorCollection &errors) noexcept;
// The same, and sets the thread's error object to `error`'s text.
HRESULT Report(HRESULT status, const std::vector<Message> &messages, const Message &error,
               ErrorCollection &errors) noexcept;

// A failure the provider finds itself, reported the same way; its entry's
// native number is the status.
HRESULT Fail(HRESULT status, std::u16string_view description, ErrorCollection &errors) noexcept;
HRESULT FailOutOfMemory(ErrorCollection &errors) noexcept;

}  // namespace tessorin::platform::mariadb
