// A connection to one SQLite database.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "platform/ado.h"
#include "platform/error_collection.h"
#include "platform/sqlite/handles.h"

namespace tessorin::platform::sqlite {

class SqliteConnection final : public Connection {
public:
    // Throws std::bad_alloc.
    SqliteConnection();

    HRESULT Open(BSTR connection_string, BSTR user, BSTR password, std::int32_t options) noexcept override;
    HRESULT get_State(std::int32_t *state) noexcept override;
    HRESULT Close() noexcept override;
    HRESULT Execute(BSTR command_text, VARIANT *records_affected, std::int32_t options,
                    RefPtr<Recordset> &result) noexcept override;
    HRESULT get_Errors(RefPtr<Errors> &errors) noexcept override;
    HRESULT OpenRecordset(BSTR source, std::int32_t cursor_type, std::int32_t lock_type, std::int32_t options,
                          RefPtr<Recordset> &result) noexcept override;

private:
    // Runs the statements of `text` in order, each to its end. With
    // `stop_at_columns` the first one that has result columns is handed back
    // unstepped in `row_statement` and nothing after it runs. `changes` is
    // what the last statement run changed.
    HRESULT RunStatements(std::u16string_view text, bool stop_at_columns, StatementHandle &row_statement,
                          std::int64_t &changes) noexcept;
    // The snapshot recordset for `text`, closed when no statement has result
    // columns.
    HRESULT OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes) noexcept;

    DatabaseHandle db_;  // null when closed
    RefPtr<ErrorCollection> errors_;
};

}  // namespace tessorin::platform::sqlite
