// A connection to one MariaDB or MySQL server through Connector/C.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/providers/mariadb/check.h"
#include "platform/providers/mariadb/handles.h"
#include "platform/providers/statement_connection.h"

namespace tessorin::platform::mariadb {

class RowCollector;

class MariaDbConnection final : public StatementConnection {
public:
    // Throws std::bad_alloc.
    MariaDbConnection() : StatementConnection(kOwnNative) {}

private:
    bool IsOpen() const noexcept override { return session_ != nullptr; }
    // Where and as whom as settings.h reads it; the connect and the session's
    // settings after it are bounded together by the Connect Timeout.
    HRESULT Connect(std::u16string_view connection_string) noexcept override;
    HRESULT Disconnect() noexcept override;
    HRESULT RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept override;
    HRESULT OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes,
                     bool &any_statement) noexcept override;

    // Sends `text` whole, as the server runs a text of several statements,
    // and hands each result to `rows` row by row as it arrives. With
    // `deadline` (the session's set-up) the whole call ends by it; otherwise
    // the server must answer within the Command Timeout and a grace, or the
    // call gives the connection up.
    HRESULT Run(std::u16string_view text, RowCollector &rows, bool &any_statement,
                std::optional<Clock::time_point> deadline = std::nullopt) noexcept;
    // Runs one of Connector/C's non-blocking calls to its end: `start` and
    // `resume` return what it waits for, 0 once it is done.
    template <class Start, class Resume>
    void Drive(Start start, Resume resume, std::optional<Clock::time_point> deadline) noexcept {
        for (int waiting = start(); waiting != 0;) waiting = resume(Wait(waiting, deadline));
    }
    // Waits on the socket for what `waiting` asks; past the deadline gives
    // the connection up and says it is ready, so that the call finds it closed.
    int Wait(int waiting, std::optional<Clock::time_point> deadline) noexcept;

    // The failure of a statement: the server's account of the statement that
    // failed (SHOW WARNINGS, the error among them), in order.
    HRESULT StatementFailed(std::optional<Clock::time_point> deadline) noexcept;
    // Keeps what SHOW WARNINGS says of the statement that failed with `error`,
    // the error in its place; returns that place. Throws std::bad_alloc.
    std::size_t KeepDiagnostics(const Message &error, std::optional<Clock::time_point> deadline);
    // The account of a timeout the provider's wait ended.
    HRESULT GaveUp(bool connecting) noexcept;

    SessionHandle session_;  // null when closed
    bool gave_up_ = false;   // in the call that runs
    std::vector<Message> messages_;
};

}  // namespace tessorin::platform::mariadb
