// A connection to one SQLite database.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/ado/ado.h"
#include "platform/providers/statement_connection.h"
#include "platform/providers/sqlite/handles.h"

namespace tessorin::platform::sqlite {

class SqliteConnection final : public StatementConnection {
public:
    HRESULT Open(BSTR connection_string, BSTR user, BSTR password, std::int32_t options) noexcept override;
    HRESULT get_State(std::int32_t *state) noexcept override;
    HRESULT Close() noexcept override;

private:
    bool IsOpen() const noexcept override { return db_ != nullptr; }
    HRESULT RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept override;
    // Runs the statements of `text` in order, each to its end. With
    // `stop_at_columns` the first one that has result columns is handed back
    // unstepped in `row_statement` and nothing after it runs. `changes` is
    // what the last statement run changed; `any_statement` whether the text
    // held one.
    HRESULT RunStatements(std::u16string_view text, bool stop_at_columns, StatementHandle &row_statement,
                          std::int64_t &changes, bool &any_statement) noexcept;
    HRESULT OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes,
                     bool &any_statement) noexcept override;

    // One command, every statement and row of it, under one deadline.
    template <class Work>
    HRESULT Timed(Work &&work) noexcept;
    // SQLite's progress handler: interrupts the statement running once the
    // command's deadline has passed.
    static int Progress(void *connection) noexcept;

    DatabaseHandle db_;  // null when closed
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // while a command runs
    bool interrupted_ = false;                                       // by Progress
};

}  // namespace tessorin::platform::sqlite
