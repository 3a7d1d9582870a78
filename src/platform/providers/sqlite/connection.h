// A connection to one SQLite database.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ado/ado.h"
#include "platform/providers/sqlite/check.h"
#include "platform/providers/sqlite/handles.h"
#include "platform/providers/sqlite/statement_cache.h"
#include "platform/providers/statement_connection.h"

namespace tessorin::platform::sqlite {

class SqliteConnection final : public StatementConnection {
public:
    // Throws std::bad_alloc.
    SqliteConnection() : StatementConnection(kOwnNative) {}

private:
    // The statement with result columns a cursor takes its rows from, stepped once.
    struct RowStatement {
        explicit RowStatement(StatementCache &cache) noexcept : statement(cache) {}
        StatementLease statement;
        int first_step = SQLITE_DONE;
        sqlite3_int64 total_before = 0;  // sqlite3_total_changes64 before that step
    };

    bool IsOpen() const noexcept override { return db_ != nullptr; }
    HRESULT Connect(std::u16string_view connection_string) noexcept override;
    HRESULT Disconnect() noexcept override;
    HRESULT RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept override;
    // Runs the statements of `text` in order, each to its end. With `rows` the
    // first one that has result columns once stepped is handed back in it and
    // nothing after it runs. `changes` is what the last statement run changed;
    // `any_statement` whether the text held one.
    HRESULT RunStatements(std::u16string_view text, RowStatement *rows, std::int64_t &changes,
                          bool &any_statement) noexcept;
    // A statement from the cache failed its first step with SQLITE_ERROR,
    // reported already: when the text no longer compiles, as after a schema
    // change, a fresh prepare's failure replaces that report.
    HRESULT CachedStepFailed(std::u16string_view text, StatementLease &statement,
                             HRESULT step_failure) noexcept;
    HRESULT OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes,
                     bool &any_statement) noexcept override;

    // One command, every statement and row of it, under one deadline.
    template <class Work>
    HRESULT Timed(Work &&work) noexcept;
    // SQLite's progress handler: interrupts the statement running once the
    // command's deadline has passed.
    static int Progress(void *connection) noexcept;

    DatabaseHandle db_;  // null when closed
    // Finalized before db_ closes: a statement left would keep it as a zombie.
    StatementCache cache_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // while a command runs
    bool interrupted_ = false;                                       // by Progress
};

}  // namespace tessorin::platform::sqlite
