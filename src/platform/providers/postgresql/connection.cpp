#include "platform/providers/postgresql/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <new>
#include <string>

#include "platform/ado/object_state.h"
#include "platform/com/error_info.h"
#include "platform/providers/postgresql/conninfo.h"
#include "platform/providers/postgresql/factory.h"
#include "platform/providers/postgresql/recordset.h"
#include "platform/providers/statement_text.h"
#include "platform/text/utf.h"

namespace tessorin::platform::postgresql {
namespace {

// How many of a call's notices are kept at its start and at its end.
constexpr std::size_t kFirstNotices = 100;
constexpr std::size_t kLastNotices = 100;

// What the values' readers rely on, whatever the server, the database, the
// role or libpq's PG* variables set: ISO dates, UTC for timestamptz, floats to
// the last digit. The bound of each statement is the server's.
std::u16string SessionSettings(std::int32_t command_seconds) {
    std::u16string text = u"SET DateStyle = ISO; SET TimeZone = 'UTC'; SET extra_float_digits = 3";
    if (command_seconds > 0) {
        const std::string milliseconds = std::to_string(std::int64_t{command_seconds} * 1000);
        text += u"; SET statement_timeout = ";
        text.append(milliseconds.begin(), milliseconds.end());
    }
    return text;
}

bool IsError(ExecStatusType status) noexcept {
    return status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR || status == PGRES_BAD_RESPONSE;
}

}  // namespace

HRESULT PostgresConnection::Connect(std::u16string_view connection_string) noexcept {
    std::optional<ConnectSettings> settings;
    if (const HRESULT hr = ReadOrFail(ReadSettings, connection_string, settings); Failed(hr)) return hr;
    std::u16string session;
    try {
        session = SessionSettings(settings->timeouts.command_seconds);
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(kOwnNative, *errors_);
    }
    timeouts_ = settings->timeouts;
    std::optional<Clock::time_point> deadline;
    if (timeouts_.connect_seconds > 0)
        deadline = Clock::now() + std::chrono::seconds(timeouts_.connect_seconds);

    ClearMessages();
    ConnectionHandle connection(PQconnectStart(settings->conninfo.c_str()));
    if (!connection) return FailOutOfMemory(kOwnNative, *errors_);
    // Before anything reaches the server: libpq's own receiver would print
    // notices on standard error, and the verbose account names the SQLSTATE.
    PQsetNoticeReceiver(connection.get(), &PostgresConnection::OnNotice, this);
    PQsetErrorVerbosity(connection.get(), PQERRORS_VERBOSE);
    if (PQstatus(connection.get()) == CONNECTION_BAD) return ConnectFailed(connection.get());
    // As if it last asked to write, as libpq's documentation says to start.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (polling != PGRES_POLLING_OK) {
        if (polling == PGRES_POLLING_FAILED) return ConnectFailed(connection.get());
        if (polling == PGRES_POLLING_READING || polling == PGRES_POLLING_WRITING) {
            const short events = polling == PGRES_POLLING_READING ? POLLIN : POLLOUT;
            // libpq's account by then is only the start of one ("connection to server at … failed: ").
            if (WaitFor(connection.get(), events, deadline) == Wait::TimedOut) {
                errors_->Clear();
                return ConnectTimedOut();
            }
        }
        polling = PQconnectPoll(connection.get());
    }
    // Never to wait on a send: a server that stops reading cannot hold a call.
    if (PQsetnonblocking(connection.get(), 1) != 0) return ConnectFailed(connection.get());

    connection_ = std::move(connection);
    RowCollector discarded(false);
    const HRESULT hr = Run(session, discarded, deadline);
    if (Failed(hr)) {
        connection_.reset();
        return hr;
    }
    return S_OK;
}

HRESULT PostgresConnection::Disconnect() noexcept {
    // Recordsets hold snapshots, not results, so nothing keeps the connection.
    // Its goodbye is sent without waiting, the socket being non-blocking.
    connection_.reset();
    return S_OK;
}

HRESULT PostgresConnection::ConnectFailed(PGconn *connection) noexcept {
    try {
        messages_.push_back(MessageOf(PQerrorMessage(connection), Phase::Connect));
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(kOwnNative, *errors_);
    }
    return Report(StatusOf(messages_.back()), messages_, messages_.back(), *errors_);
}

void PostgresConnection::ClearMessages() noexcept {
    messages_.clear();
    tail_.clear();
    dropped_ = 0;
    error_.reset();
}

bool PostgresConnection::Fold() noexcept {
    try {
        if (dropped_ > 0) {
            Message count;
            count.sqlstate = "01000";
            count.native = NativeOf(count.sqlstate);
            const std::string digits = std::to_string(dropped_);
            count.text = u"NOTICE:  01000: " + std::u16string(digits.begin(), digits.end()) +
                         (dropped_ == 1 ? u" notice came here; it is" : u" notices came here; they are") +
                         u" left out, as the provider keeps only a call's first and last ones.";
            messages_.push_back(std::move(count));
        }
        dropped_ = 0;
        while (!tail_.empty()) {
            messages_.push_back(std::move(tail_.front()));
            tail_.pop_front();
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool PostgresConnection::Keep(const PGresult *result) noexcept {
    const bool notice = PQresultStatus(result) == PGRES_NONFATAL_ERROR;
    try {
        if (notice && messages_.size() >= kFirstNotices && !error_) {
            tail_.push_back(MessageOf(result, Phase::Command));
            if (tail_.size() > kLastNotices) {
                tail_.pop_front();
                ++dropped_;
            }
            return true;
        }
        // After the call's error its notices are few; a runaway is cut short.
        if (notice && error_ && messages_.size() >= kFirstNotices + kLastNotices + 2) return true;
        if (!Fold()) return false;
        messages_.push_back(MessageOf(result, Phase::Command));
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (!error_ && !notice) error_ = messages_.size() - 1;
    return true;
}

void PostgresConnection::OnNotice(void *connection, const PGresult *notice) noexcept {
    static_cast<PostgresConnection *>(connection)->Keep(notice);
}

PostgresConnection::Wait PostgresConnection::WaitFor(PGconn *connection, short events,
                                                     std::optional<Clock::time_point> deadline) noexcept {
    for (;;) {
        const int socket = PQsocket(connection);
        if (socket < 0) return Wait::Broken;
        int milliseconds = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return Wait::TimedOut;
            milliseconds = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd ready{socket, events, 0};
        const int count = poll(&ready, 1, milliseconds);
        if (count > 0) return Wait::Ready;
        // A signal the host handles, or a wait cut short: the deadline decides.
        if (count < 0 && errno != EINTR) return Wait::Broken;
    }
}

void PostgresConnection::GiveUp(PGconn *connection, bool &gave_up) noexcept {
    gave_up = true;
    const int socket = PQsocket(connection);
    if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

void PostgresConnection::Sent(PGconn *connection, std::optional<Clock::time_point> deadline,
                              bool &gave_up) noexcept {
    // What the server sends meanwhile must be read, or it might stop reading.
    for (int left = PQflush(connection); left == 1; left = PQflush(connection)) {
        if (WaitFor(connection, POLLOUT | POLLIN, NextDeadline(deadline)) == Wait::TimedOut)
            GiveUp(connection, gave_up);
        if (!PQconsumeInput(connection)) break;
    }
}

void PostgresConnection::DrainCopy(PGconn *connection, std::optional<Clock::time_point> deadline,
                                   bool &gave_up) noexcept {
    // COPY ... TO STDOUT: its rows are no result with columns.
    for (;;) {
        char *data = nullptr;
        const int got = PQgetCopyData(connection, &data, 1);
        if (got > 0) {
            PQfreemem(data);
            continue;
        }
        if (got < 0) return;
        if (WaitFor(connection, POLLIN, NextDeadline(deadline)) == Wait::TimedOut)
            GiveUp(connection, gave_up);
        if (!PQconsumeInput(connection)) return;
    }
}

std::optional<std::u16string> PostgresConnection::ForeignEncoding() const {
    const char *encoding = PQparameterStatus(connection_.get(), "client_encoding");
    if (!encoding || std::string_view(encoding) == "UTF8") return std::nullopt;
    return FromUtf8(encoding);
}

HRESULT PostgresConnection::Run(std::u16string_view text, RowCollector &rows,
                                std::optional<Clock::time_point> deadline) noexcept {
    const HRESULT hr = RunText(text, rows, deadline);
    if (!connection_ || PQstatus(connection_.get()) != CONNECTION_OK) return hr;
    // Texts go out and come back as UTF-8 whatever the server is told: under
    // another client_encoding the server would store them wrong, and rows
    // after the change came in that encoding.
    std::optional<std::u16string> encoding;
    try {
        encoding = ForeignEncoding();
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(kOwnNative, *errors_);
    }
    if (!encoding) return hr;
    RowCollector discarded(false);
    if (const HRESULT reset = RunText(u"SET client_encoding = 'UTF8'", discarded, deadline); Failed(reset)) {
        // A session that cannot be set back must not take another text.
        connection_.reset();
        return reset;
    }
    try {
        return Fail(kOwnNative, E_FAIL,
                    u"The statement set client_encoding to " + *encoding +
                        u"; the provider sends and reads only UTF-8, so it has set UTF8 again and "
                        u"gives none of the call's rows.",
                    *errors_);
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(kOwnNative, *errors_);
    }
}

HRESULT PostgresConnection::RunText(std::u16string_view text, RowCollector &rows,
                                    std::optional<Clock::time_point> deadline) noexcept {
    // Read up to its first NUL, as the other providers read it.
    text = text.substr(0, text.find(u'\0'));
    if (HoldsNoStatement(text)) return S_OK;
    std::string query;
    try {
        query = ToUtf8(text);
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(kOwnNative, *errors_);
    }
    PGconn *connection = connection_.get();
    const Clock::time_point started = Clock::now();
    ClearMessages();
    bool gave_up = false;
    bool error_lost = false;
    if (PQsendQuery(connection, query.c_str())) {
        // Results come as text, each row a result of its own, freed once taken.
        PQsetSingleRowMode(connection);
        Sent(connection, deadline, gave_up);
        for (;;) {
            while (PQisBusy(connection)) {
                if (WaitFor(connection, POLLIN, NextDeadline(deadline)) == Wait::TimedOut)
                    GiveUp(connection, gave_up);
                // On failure libpq's account is the next result.
                if (!PQconsumeInput(connection)) break;
            }
            // Notifications of a LISTEN: nothing reads them, and they would stay till the end.
            while (PGnotify *notification = PQnotifies(connection)) PQfreemem(notification);
            const ResultHandle result(PQgetResult(connection));
            if (!result) break;
            const ExecStatusType status = PQresultStatus(result.get());
            if (gave_up) {
                // libpq's account of the socket closed here, not by the server.
            } else if (IsError(status)) {
                error_lost = !Keep(result.get()) || error_lost;
            } else if (status == PGRES_COPY_IN) {
                // The server ends the statement with an error of its own giving this reason.
                PQputCopyEnd(connection, "the provider has no data to send");
                Sent(connection, deadline, gave_up);
            } else if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
                DrainCopy(connection, deadline, gave_up);
            } else {
                rows.Take(result.get());
            }
        }
    } else {
        try {
            messages_.push_back(MessageOf(PQerrorMessage(connection), Phase::Command));
            error_ = messages_.size() - 1;
        } catch (const std::bad_alloc &) {
            return FailOutOfMemory(kOwnNative, *errors_);
        }
    }
    while (PGnotify *notification = PQnotifies(connection)) PQfreemem(notification);
    if (!Fold()) error_lost = true;

    if (gave_up) {
        // The notices that came before, then what became of the connection,
        // then the timeout the host reads.
        Record(deadline ? E_FAIL : DB_E_ABORTLIMITREACHED, messages_, *errors_);
        return StoppedAnswering(deadline.has_value());
    }
    if (error_lost && !error_) return FailOutOfMemory(kOwnNative, *errors_);
    if (error_) {
        const Message &error = messages_[*error_];
        const HRESULT status = StatusOf(error);
        Report(status, messages_, error, *errors_);
        // Ours ends the command at the Command Timeout at the soonest; one that ended it sooner is a
        // statement_timeout the host set, whose own words are the last entry.
        const bool ours = Clock::now() - started >= std::chrono::seconds(timeouts_.command_seconds);
        if (status == DB_E_ABORTLIMITREACHED && timeouts_.command_seconds > 0 && (deadline || ours))
            return deadline ? ConnectTimedOut() : CommandTimedOut();
        return status;
    }
    if (Failed(rows.Status())) return Fail(kOwnNative, rows.Status(), rows.Problem(), *errors_);
    return S_OK;
}

HRESULT PostgresConnection::RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept {
    RowCollector rows(false);
    const HRESULT hr = Run(text, rows);
    changes = rows.Changes();
    return hr;
}

HRESULT PostgresConnection::OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes,
                                     bool &any_statement) noexcept {
    RowCollector rows(true);
    if (const HRESULT hr = Run(BstrView(text), rows); Failed(hr)) return hr;
    changes = rows.Changes();
    any_statement = rows.AnyStatement();
    return rows.Finish(*errors_, result);
}

HRESULT CreatePostgresConnection(RefPtr<Connection> &out) noexcept {
    return CreateConnection<PostgresConnection>(out);
}

}  // namespace tessorin::platform::postgresql
