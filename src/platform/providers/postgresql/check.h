// What the server's and libpq's messages become: an Errors entry each, which
// failure.h's Report puts out, and the status of the call that failed.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>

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

// A failure the provider finds itself (failure.h) has the status for its
// native number.
inline constexpr OwnNative kOwnNative = OwnNative::Status;

}  // namespace tessorin::platform::postgresql
