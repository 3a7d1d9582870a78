// The one path by which the server's and libpq's messages reach the caller: as
// the status, as the connection's Errors and as the thread's error object.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/error_collection.h"
#include "platform/com/status.h"
#include "platform/providers/failure.h"

namespace tessorin::platform::postgresql {

// Where a message without a SQLSTATE of its own (one of libpq's) came from,
// which decides the SQLSTATE it counts as.
enum class Phase { Connect, Command };

// A notice or an error, as it becomes an Errors entry.
struct Message {
    std::string sqlstate;  // the server's, or the one libpq's own messages count as
    std::int32_t native = 0;
    std::u16string text;  // SEVERITY:  SQLSTATE: message, then libpq's DETAIL, HINT, … lines
    bool statement_timeout = false;
};

// The native number of `sqlstate`: its five characters read in base 36, with
// 00000 (a notice of plain success) counted as 01000 (a warning), so that no
// message reads 0.
std::int32_t NativeOf(std::string_view sqlstate) noexcept;

// The message of an error result, or of a notice as the notice receiver gets
// it. Throws std::bad_alloc.
Message MessageOf(const PGresult *result, Phase phase);
// The message of libpq's account of the connection, PQerrorMessage, rendered
// verbosely so that it names the server's SQLSTATE (the first it gives), less
// its LOCATION lines. Throws std::bad_alloc.
Message MessageOf(const char *account, Phase phase);

// DB_E_ERRORSINCOMMAND for an error of SQLSTATE class 42, DB_E_ABORTLIMITREACHED
// for the end of a statement_timeout, E_FAIL for every other.
HRESULT StatusOf(const Message &error) noexcept;

// Clears `errors` and adds every message in order as a failure of `status`;
// what memory does not hold is left out.
void Record(HRESULT status, const std::vector<Message> &messages, ErrorCollection &errors) noexcept;
// The same, and sets the thread's error object to `error`'s text.
HRESULT Report(HRESULT status, const std::vector<Message> &messages, const Message &error,
               ErrorCollection &errors) noexcept;

// A failure the provider finds itself (failure.h) has the status for its
// native number.
inline constexpr OwnNative kOwnNative = OwnNative::Status;

}  // namespace tessorin::platform::postgresql
