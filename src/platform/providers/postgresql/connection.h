// A connection to one PostgreSQL server through libpq.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/providers/postgresql/check.h"
#include "platform/providers/postgresql/handles.h"
#include "platform/providers/statement_connection.h"

namespace tessorin::platform::postgresql {

class RowCollector;

class PostgresConnection final : public StatementConnection {
public:
    // Throws std::bad_alloc.
    PostgresConnection() : StatementConnection(kOwnNative) {}

private:
    enum class Wait { Ready, TimedOut, Broken };

    bool IsOpen() const noexcept override { return connection_ != nullptr; }
    // Where and as whom as conninfo.h reads it; the connect and the session's
    // settings after it are bounded together by the Connect Timeout.
    HRESULT Connect(std::u16string_view connection_string) noexcept override;
    HRESULT Disconnect() noexcept override;
    HRESULT RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept override;
    HRESULT OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes,
                     bool &any_statement) noexcept override;

    // Sends `text` whole, as PostgreSQL runs a text of several statements, and
    // hands each result to `rows` as it arrives. Every notice and error of the
    // call becomes an entry, in order, when it fails. With `deadline` (the
    // session's set-up) the whole call ends by it; otherwise the server must
    // answer within the Command Timeout and a grace, or the call gives the
    // connection up.
    HRESULT Run(std::u16string_view text, RowCollector &rows,
                std::optional<Clock::time_point> deadline = std::nullopt) noexcept;
    // Run without the watch on the session's client_encoding.
    HRESULT RunText(std::u16string_view text, RowCollector &rows,
                    std::optional<Clock::time_point> deadline) noexcept;
    // The client_encoding the server last reported, when it is not UTF8.
    std::optional<std::u16string> ForeignEncoding() const;
    // Sends what libpq holds, and drains the rows of a COPY TO STDOUT; both
    // give the connection up at the deadline.
    void Sent(PGconn *connection, std::optional<Clock::time_point> deadline, bool &gave_up) noexcept;
    void DrainCopy(PGconn *connection, std::optional<Clock::time_point> deadline, bool &gave_up) noexcept;
    // Waits until `connection`'s socket is ready for `events`.
    static Wait WaitFor(PGconn *connection, short events, std::optional<Clock::time_point> deadline) noexcept;
    // Ends a wait past its deadline: libpq finds the socket closed, and every
    // later call fails at once.
    static void GiveUp(PGconn *connection, bool &gave_up) noexcept;

    // The failure of a connect, in libpq's words.
    HRESULT ConnectFailed(PGconn *connection) noexcept;
    // Keeps a notice or an error of the call that runs; false when memory
    // did not hold it.
    bool Keep(const PGresult *result) noexcept;
    static void OnNotice(void *connection, const PGresult *notice) noexcept;
    // Puts the notices of the tail, and the entry that counts those dropped
    // before them, after the first ones; false when memory did not hold it.
    bool Fold() noexcept;
    void ClearMessages() noexcept;

    ConnectionHandle connection_;  // null when closed
    // A call's notices and errors in order: the first notices, then (once an
    // error came or the call ended) an entry counting the notices dropped and
    // the last ones. A million notices must not hold a million entries.
    std::vector<Message> messages_;
    std::deque<Message> tail_;
    std::uint64_t dropped_ = 0;
    std::optional<std::size_t> error_;  // of messages_, the first error
};

}  // namespace tessorin::platform::postgresql
