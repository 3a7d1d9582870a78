// What the provider knows of particular drivers, told apart by the library
// unixODBC loads for them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ado/connection_string.h"

namespace tessorin::platform::odbc {

// What the provider does itself for a driver that ignores a standard attribute.
struct DriverQuirks {
    // The keyword that takes the login timeout, for a driver that ignores
    // SQL_ATTR_LOGIN_TIMEOUT; empty when none is needed.
    std::u16string_view login_timeout_keyword;
    // For a driver that bounds no statement by SQL_ATTR_QUERY_TIMEOUT: the
    // statement, less its seconds, that has the server bound every statement
    // of the session; empty when none is needed.
    std::u16string_view session_bound;
    // The native error of that statement on a server that has no such bound,
    // whose statements then run unbounded.
    std::int32_t session_bound_unknown_native;
    // SQLGetData after SQLSetPos reads a value of any row of a block, and the
    // fetch goes on after it; a value longer than its bound buffer comes cut
    // cleanly, to be read again. Drivers that claim the first (SQL_GD_BLOCK)
    // may give another row's value and lose the rows after, or fail a fetch
    // that cuts a character in two: only these are trusted.
    bool reads_block_rows;
    // A COPY FROM STDIN or TO STDOUT sends the driver into a loop that no
    // timeout ends, so the provider refuses one before the driver sees it.
    bool loops_on_client_copy;
    // The driver sends the server any file of the host's machine it asks for (LOAD DATA LOCAL
    // INFILE) and has no key that stops it, so the provider refuses such statements unless the
    // connection string's Local Infile=1 allows them. A server that asks unasked is not stopped.
    bool sends_local_files;
    // The wide API drops characters from a text's end (MariaDB 3.1.15: one for each character
    // whose code's low byte is D8 to DB), the narrow one keeps them: texts are read as UTF-8, the
    // connection's charset set to utf8mb4 where the string names none.
    bool narrow_texts;
};

// The quirks of the driver that `parsed` names (by Driver or DSN), none for
// every other driver and when unixODBC's configuration does not say which it
// is. `environment` is an SQLHENV. Throws std::bad_alloc.
const DriverQuirks &QuirksOf(void *environment, const ConnectionString &parsed);

}  // namespace tessorin::platform::odbc
