// A connection to one data source through an ODBC driver.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ado.h"
#include "platform/error_collection.h"
#include "platform/odbc/handles.h"

namespace tessorin::platform::odbc {

class OdbcConnection final : public Connection {
public:
    // Throws std::bad_alloc.
    OdbcConnection();

    // The connection string, less its Provider pair, goes to the driver
    // manager as it is; `user` and `password` are not used.
    HRESULT Open(BSTR connection_string, BSTR user, BSTR password, std::int32_t options) noexcept override;
    HRESULT get_State(std::int32_t *state) noexcept override;
    // Closed afterwards even when disconnecting fails.
    HRESULT Close() noexcept override;
    HRESULT Execute(BSTR command_text, VARIANT *records_affected, std::int32_t options,
                    RefPtr<Recordset> &result) noexcept override;
    HRESULT get_Errors(RefPtr<Errors> &errors) noexcept override;
    HRESULT OpenRecordset(BSTR source, std::int32_t cursor_type, std::int32_t lock_type, std::int32_t options,
                          RefPtr<Recordset> &result) noexcept override;

private:
    // Runs `text` and walks its results in order. With `stop_at_columns` the
    // first result that has columns is handed back, unfetched, in
    // `row_statement`; otherwise every result is discarded. `changes` is the
    // row count of the last result without columns. Whether a text may hold
    // several statements, and whether those after the rows run, is the
    // driver's to say (psqlodbc runs them all at once).
    HRESULT RunStatement(std::u16string_view text, bool stop_at_columns, StatementHandle &row_statement,
                         std::int64_t &changes) noexcept;
    // The snapshot recordset for `text`, closed when no result has columns.
    HRESULT OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes) noexcept;

    // Declared first, so freed last: the connection belongs to it.
    EnvironmentHandle environment_;
    SessionHandle session_;  // null when closed
    RefPtr<ErrorCollection> errors_;
};

}  // namespace tessorin::platform::odbc
