// A connection to one data source through an ODBC driver.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ado/ado.h"
#include "platform/providers/odbc/check.h"
#include "platform/providers/odbc/handles.h"
#include "platform/providers/odbc/recordset.h"
#include "platform/providers/statement_connection.h"

namespace tessorin::platform::odbc {

struct DriverQuirks;

class OdbcConnection final : public StatementConnection {
public:
    // Throws std::bad_alloc.
    OdbcConnection() : StatementConnection(kOwnNative) {}

private:
    bool IsOpen() const noexcept override { return session_ != nullptr; }
    // The connection string, less its Provider pair and the provider's own
    // timeouts, goes to the driver manager as it is (a driver that takes its
    // login timeout by a keyword of its own gets that one added). A driver
    // that cannot bound a statement itself has the server bound the session's
    // statements, right after the connect.
    HRESULT Connect(std::u16string_view connection_string) noexcept override;
    // Closed afterwards even when disconnecting fails.
    HRESULT Disconnect() noexcept override;
    HRESULT RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept override;
    // Runs `text` on a new statement in `statement` and walks its results in
    // order. With `stop_at_columns` the first result that has columns is left
    // unfetched on it and `has_rows` set; otherwise every result is discarded.
    // `changes` is the row count of the last result without columns. Whether
    // a text may hold several statements, and whether those after the rows
    // run, is the driver's to say (psqlodbc runs them all at once). A text
    // without any statement reaches no driver. The statement carries the
    // command timeout as SQL_ATTR_QUERY_TIMEOUT.
    HRESULT RunStatement(std::u16string_view text, bool stop_at_columns, StatementHandle &statement,
                         bool &has_rows, std::int64_t &changes, bool &any_statement) noexcept;
    HRESULT OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes,
                     bool &any_statement) noexcept override;
    // `hr` of a command, with the timeout's own entry after the driver's
    // records when the driver said it timed out.
    HRESULT Finish(HRESULT hr) noexcept;
    // Has the server of `connection` bound every statement of the session to
    // the command timeout, where `quirks` says the driver cannot.
    HRESULT BoundSession(void *connection, const DriverQuirks &quirks) noexcept;

    // Declared first, so freed last: the connection belongs to it.
    EnvironmentHandle environment_;
    SessionHandle session_;  // null when closed
    GetDataReach reach_;
    const DriverQuirks *quirks_ = nullptr;  // set while open
    bool local_infile_ = false;             // the connection string's Local Infile=1
};

}  // namespace tessorin::platform::odbc
