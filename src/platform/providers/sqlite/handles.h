// Owners of sqlite3 handles, so that every path out of a call releases them.
#pragma once

#include <sqlite3.h>

#include <memory>

namespace tessorin::platform::sqlite {

struct DatabaseCloser {
    // close_v2 never refuses: a statement still alive keeps the handle as a zombie
    // instead of leaking it.
    void operator()(sqlite3 *db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt *statement) const noexcept { sqlite3_finalize(statement); }
};

using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

}  // namespace tessorin::platform::sqlite
