/*
 * Opens a session and sends statement texts over it through Connector/C's non-blocking calls, so
 * that the provider's own clocks can end a wait. Connect reads the settings, configures the
 * session before connecting, then uses Run to set the server's own bound on statements. Run walks
 * the results of a text and feeds a RowCollector, while Drive hands what the library waits for to
 * Wait, which polls the socket. A deadline that passes sets gave_up_ and shuts the socket down.
 * Run then ends in GaveUp, and other failures of the server or the library end in StatementFailed,
 * which gathers messages_ for the report.
 */
#include "platform/providers/mariadb/connection.h"

#include <errmsg.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/providers/mariadb/factory.h"
#include "platform/providers/mariadb/recordset.h"
#include "platform/providers/mariadb/settings.h"
#include "platform/providers/statement_text.h"
#include "platform/text/utf.h"

namespace tessorin::platform::mariadb {
namespace {

// Connector/C's largest packet, so that a LONGBLOB of any size arrives.
constexpr unsigned long kMaxPacket = 1024ul * 1024 * 1024;
// Debian's, so that no MYSQL_UNIX_PORT of the host's environment picks another.
constexpr const char *kDefaultSocket = "/run/mysqld/mysqld.sock";
constexpr const char kLocalInfileOff[] =
    "LOAD DATA LOCAL INFILE is off for this connection; Allow Local Infile=true turns it on.";

// Connector/C's initialisation ignores SIGPIPE for the whole process; the
// host's disposition is put back, and every call below blocks the signal
// itself instead.
bool StartLibrary() noexcept {
    // A static local, so threads that connect at once initialise the library a single time. A
    // failure is kept too: the next Connect gets false without another try.
    static const bool started = [] {
        struct sigaction kept {};
        sigaction(SIGPIPE, nullptr, &kept);
        const bool ok = mysql_library_init(0, nullptr, nullptr) == 0;
        sigaction(SIGPIPE, &kept, nullptr);
        return ok;
    }();
    return started;
}

// Keeps a write to a closed socket from raising SIGPIPE in the host: blocked
// for the call in this thread, and one the call raised taken back before the
// mask is restored.
class SigpipeBlocked {
public:
    // The signal is blocked first and the pending set read after, so that no SIGPIPE is delivered
    // to this thread between the two. One already pending belongs to the host, and the destructor
    // leaves it there.
    SigpipeBlocked() noexcept {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &kept_);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    SigpipeBlocked(const SigpipeBlocked &) = delete;
    SigpipeBlocked &operator=(const SigpipeBlocked &) = delete;
    ~SigpipeBlocked() {
        if (!was_pending_) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            // A zero timeout makes sigtimedwait take the pending signal or return at once. Left
            // pending, it could reach the host when the mask is restored below.
            const timespec now{};
            if (sigismember(&pending, SIGPIPE) == 1) sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &kept_, nullptr);
    }

private:
    sigset_t pipe_;
    sigset_t kept_;
    bool was_pending_ = false;
};

// A server's LOAD DATA LOCAL request, refused before any file is opened.
int RefuseInfile(void **state, const char *, void *) {
    *state = nullptr;
    return 1;
}
int ReadNoInfile(void *, char *, unsigned int) {
    return -1;
}
void EndNoInfile(void *) {}
int SayInfileOff(void *, char *message, unsigned int size) {
    if (size > 0) {
        const std::size_t length = std::min<std::size_t>(size - 1, sizeof kLocalInfileOff - 1);
        std::memcpy(message, kLocalInfileOff, length);
        message[length] = '\0';
    }
    return CR_UNKNOWN_ERROR;
}

// Tells the library's own numbers from the server's: 2013 gives true, 1064 false. StatementFailed
// asks for SHOW WARNINGS only after a server's error.
bool IsClientError(std::int32_t native) noexcept {
    return (native >= 2000 && native < 3000) || (native >= 5000 && native < 6000);
}

const char *OrNull(const std::string &value) noexcept {
    return value.empty() ? nullptr : value.c_str();
}

// Connector/C's options for `settings`; false when it refused one. `write_seconds`
// bounds the goodbye that the close sends without the provider's wait.
bool Configure(MYSQL *session, const ConnectSettings &settings, unsigned write_seconds) noexcept {
    const my_bool no = 0, yes = 1;
    const unsigned local_infile = settings.local_infile ? 1 : 0;
    // The session must be made non-blocking before the first _start call. Run sends its text as
    // UTF-8, hence utf8mb4, and a silent reconnect would lose the SET SESSION bound. The chain
    // stops at the first refusal, so that the session's last error, which Connect reports, is that
    // of the refused option.
    bool ok = mysql_optionsv(session, MYSQL_OPT_NONBLOCK, 0) == 0 &&
              mysql_optionsv(session, MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0 &&
              mysql_optionsv(session, MYSQL_OPT_RECONNECT, &no) == 0 &&
              mysql_optionsv(session, MYSQL_OPT_LOCAL_INFILE, &local_infile) == 0 &&
              mysql_optionsv(session, MYSQL_OPT_MAX_ALLOWED_PACKET, &kMaxPacket) == 0 &&
              mysql_optionsv(session, MYSQL_OPT_WRITE_TIMEOUT, &write_seconds) == 0;
    if (!settings.local_infile)
        mysql_set_local_infile_handler(session, &RefuseInfile, &ReadNoInfile, &EndNoInfile, &SayInfileOff,
                                       nullptr);
    if (settings.tls != TlsMode::Off) {
        const my_bool verify = settings.tls == TlsMode::VerifyIdentity ? yes : no;
        ok = ok && mysql_optionsv(session, MYSQL_OPT_SSL_ENFORCE, &yes) == 0 &&
             mysql_optionsv(session, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify) == 0;
    }
    const struct {
        mysql_option option;
        const std::string &value;
    } files[] = {
        {MYSQL_OPT_SSL_CA, settings.tls_ca},
        {MYSQL_OPT_SSL_CAPATH, settings.tls_ca_path},
        {MYSQL_OPT_SSL_CERT, settings.tls_cert},
        {MYSQL_OPT_SSL_KEY, settings.tls_key},
        {MYSQL_OPT_SSL_CIPHER, settings.tls_cipher},
        {MYSQL_OPT_SSL_CRL, settings.tls_crl},
        {MYSQL_OPT_SSL_CRLPATH, settings.tls_crl_path},
        {MARIADB_OPT_TLS_VERSION, settings.tls_version},
    };
    for (const auto &[option, value] : files)
        if (!value.empty()) ok = ok && mysql_optionsv(session, option, value.c_str()) == 0;
    return ok;
}

// What the values' readers and the timeouts rely on. MariaDB bounds every
// statement in seconds, MySQL its SELECTs in milliseconds.
std::u16string SessionSettings(MYSQL *session, std::int32_t command_seconds) {
    if (command_seconds <= 0) return {};
    const char *server = mysql_get_server_info(session);
    const bool mariadb = server && std::strstr(server, "MariaDB");
    // With 30 seconds MariaDB gets 30 and MySQL 30000. The product is taken in 64 bits, since
    // 3,000,000 seconds would already overflow 32. A null server version counts as MySQL.
    const std::string text =
        mariadb ? "SET SESSION max_statement_time = " + std::to_string(command_seconds)
                : "SET SESSION max_execution_time = " + std::to_string(std::int64_t{command_seconds} * 1000);
    return FromUtf8(text);
}

}  // namespace

HRESULT MariaDbConnection::Connect(std::u16string_view connection_string) noexcept {
    std::optional<ConnectSettings> settings;
    if (const HRESULT hr = ReadOrFail(ReadSettings, connection_string, settings); Failed(hr)) return hr;
    timeouts_ = settings->timeouts;
    // A single point in time for the connect and the settings after it: of 15 seconds, a connect
    // that takes 10 leaves 5.
    std::optional<Clock::time_point> deadline;
    if (timeouts_.connect_seconds > 0)
        deadline = Clock::now() + std::chrono::seconds(timeouts_.connect_seconds);

    if (!StartLibrary()) return FailOutOfMemory(kOwnNative, *errors_);
    // Declared before `session`, so destroyed after it: an early return closes the session while
    // the signal is still blocked.
    SigpipeBlocked quiet;
    SessionHandle session(mysql_init(nullptr));
    if (!session) return FailOutOfMemory(kOwnNative, *errors_);
    if (!Configure(session.get(), *settings, static_cast<unsigned>(kAnswerGrace.count()))) {
        try {
            messages_.assign(1, MessageOf(session.get()));
        } catch (const std::bad_alloc &) {
            return FailOutOfMemory(kOwnNative, *errors_);
        }
        return Report(E_FAIL, messages_, messages_[0], *errors_);
    }
    const char *host = OrNull(settings->host);
    const char *socket = OrNull(settings->socket);
    if (!host && !socket) socket = kDefaultSocket;

    // Drive waits on session_.
    session_ = std::move(session);
    // Left true from an earlier call, it would make Wait drop its deadline.
    gave_up_ = false;
    MYSQL *connected = nullptr;
    MYSQL *s = session_.get();
    const unsigned long flags = CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
    Drive(
        [&] {
            return mysql_real_connect_start(&connected, s, host, settings->user.c_str(),
                                            settings->password.c_str(), OrNull(settings->database),
                                            settings->port, socket, flags);
        },
        [&](int ready) { return mysql_real_connect_cont(&connected, s, ready); }, deadline);
    if (!connected) {
        HRESULT hr = S_OK;
        if (gave_up_) {
            errors_->Clear();
            hr = ConnectTimedOut();
        } else {
            try {
                messages_.assign(1, MessageOf(s));
                hr = Report(StatusOf(messages_[0]), messages_, messages_[0], *errors_);
            } catch (const std::bad_alloc &) {
                hr = FailOutOfMemory(kOwnNative, *errors_);
            }
        }
        session_.reset();
        return hr;
    }

    RowCollector discarded(false);
    bool any_statement = false;
    HRESULT hr = S_OK;
    try {
        hr = Run(SessionSettings(s, timeouts_.command_seconds), discarded, any_statement, deadline);
    } catch (const std::bad_alloc &) {
        hr = FailOutOfMemory(kOwnNative, *errors_);
    }
    // A session whose settings failed is closed, so that no statement runs on it without the
    // server's time bound.
    if (Failed(hr)) session_.reset();
    return hr;
}

HRESULT MariaDbConnection::Disconnect() noexcept {
    // Recordsets hold snapshots, not results, so nothing keeps the connection.
    SigpipeBlocked quiet;
    // mysql_close sends its goodbye outside Drive, so the write timeout from Configure bounds it.
    // On a connection already closed this does nothing.
    session_.reset();
    return S_OK;
}

int MariaDbConnection::Wait(int waiting, std::optional<Clock::time_point> fixed) noexcept {
    MYSQL *s = session_.get();
    const int io = waiting & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
    // After giving up, the shut socket is ready at once and the library only has to finish its
    // call, so no deadline is left to end it a second time.
    std::optional<Clock::time_point> deadline = gave_up_ ? std::nullopt : NextDeadline(fixed);
    std::optional<Clock::time_point> library;  // Connector/C's own bound, which it handles
    // Turned into a point in time once, so that a signal that cuts poll short does not start the
    // bound again.
    if (waiting & MYSQL_WAIT_TIMEOUT)
        library = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(s));
    pollfd ready{static_cast<int>(mysql_get_socket(s)), 0, 0};
    if (waiting & MYSQL_WAIT_READ) ready.events |= POLLIN;
    if (waiting & MYSQL_WAIT_WRITE) ready.events |= POLLOUT;
    if (waiting & MYSQL_WAIT_EXCEPT) ready.events |= POLLPRI;
    for (;;) {
        std::optional<Clock::time_point> until = deadline;
        if (library && (!until || *library < *until)) until = library;
        int milliseconds = -1;
        if (until) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on 0. A deadline
            // further off than INT_MAX milliseconds is cut to that, and the loop waits again. With
            // neither bound, -1 waits without end.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
            milliseconds = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        ready.revents = 0;
        const int count = io ? poll(&ready, 1, milliseconds) : poll(nullptr, 0, milliseconds);
        if (count > 0) {
            int events = 0;
            // A hang-up or error counts as ready for both, so that the library makes its call and
            // meets the error itself. Waiting for READ, a POLLHUP gives READ and WRITE, and the
            // mask leaves READ. If nothing that was asked for remains, the whole of `io` is
            // reported, to the same end.
            if (ready.revents & (POLLIN | POLLHUP | POLLERR)) events |= MYSQL_WAIT_READ;
            if (ready.revents & (POLLOUT | POLLHUP | POLLERR)) events |= MYSQL_WAIT_WRITE;
            if (ready.revents & POLLPRI) events |= MYSQL_WAIT_EXCEPT;
            events &= io;
            return events ? events : io;
        }
        // A signal the host handles, or a wait cut short: the clocks decide.
        if (count < 0 && errno != EINTR) return io ? io : MYSQL_WAIT_TIMEOUT;
        if (count < 0) continue;
        // Here poll ran out its time. With 5 seconds in `library` and 30 in `deadline`,
        // Connector/C hears MYSQL_WAIT_TIMEOUT after 5 and decides what follows; a tie goes to it
        // as well.
        if (library && (!deadline || *library <= *deadline)) return MYSQL_WAIT_TIMEOUT;
        if (deadline && Clock::now() >= *deadline) {
            // Connector/C then finds the socket closed, and every later call fails at once.
            gave_up_ = true;
            // Shut down and not closed: the descriptor stays the library's to close, and its
            // number cannot be reused by another thread meanwhile.
            if (ready.fd >= 0) shutdown(ready.fd, SHUT_RDWR);
            return io ? io : MYSQL_WAIT_TIMEOUT;
        }
    }
}

HRESULT MariaDbConnection::GaveUp(bool connecting) noexcept {
    // What became of the connection, then the timeout the host reads.
    errors_->Clear();
    return StoppedAnswering(connecting);
}

std::size_t MariaDbConnection::KeepDiagnostics(const Message &error,
                                               std::optional<Clock::time_point> deadline) {
    MYSQL *s = session_.get();
    bool placed = false;
    std::size_t at = 0;
    static constexpr char kShowWarnings[] = "SHOW WARNINGS";
    int failed = 0;
    Drive([&] { return mysql_real_query_start(&failed, s, kShowWarnings, sizeof kShowWarnings - 1); },
          [&](int ready) { return mysql_real_query_cont(&failed, s, ready); }, deadline);
    // Storing buffers the whole result, so that mysql_fetch_row below reads from memory and needs
    // no Drive. If SHOW WARNINGS failed, this stays null and `error` alone is kept.
    MYSQL_RES *result = nullptr;
    if (!failed)
        Drive([&] { return mysql_store_result_start(&result, s); },
              [&](int ready) { return mysql_store_result_cont(&result, s, ready); }, deadline);
    if (result && mysql_num_fields(result) == 3) {
        try {
            while (const MYSQL_ROW row = mysql_fetch_row(result)) {
                const unsigned long *lengths = mysql_fetch_lengths(result);
                if (!row[0] || !row[1] || !row[2]) continue;
                const std::string_view level(row[0], lengths[0]);
                const std::int32_t code = std::atoi(row[1]);
                const std::string_view text(row[2], lengths[2]);
                // `error` takes the place of the first row with its code, since it has the true
                // SQLSTATE where the other rows get a general one. From an empty messages_ and
                // native 1064, the rows Warning 1265 and Error 1064 leave `error` second and
                // return 1. The place is an index because a growing vector may move its entries.
                if (level == "Error" && code == error.native && !placed) {
                    at = messages_.size();
                    messages_.push_back(error);
                    placed = true;
                } else {
                    messages_.push_back(MessageOf(code, text, level == "Error" ? "HY000" : "01000"));
                }
            }
        } catch (const std::bad_alloc &) {
            mysql_free_result(result);
            throw;
        }
    }
    if (result) mysql_free_result(result);
    if (placed) return at;
    messages_.push_back(error);
    return messages_.size() - 1;
}

HRESULT MariaDbConnection::StatementFailed(std::optional<Clock::time_point> deadline) noexcept {
    MYSQL *s = session_.get();
    messages_.clear();
    std::size_t at = 0;
    try {
        // Read first, since the SHOW WARNINGS query replaces the session's last error.
        const Message error = MessageOf(s);
        if (IsClientError(error.native))
            messages_.push_back(error);
        else
            at = KeepDiagnostics(error, deadline);
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(kOwnNative, *errors_);
    }
    // SHOW WARNINGS may itself have been given up on; the timeout is then reported instead of what
    // was gathered.
    if (gave_up_) return GaveUp(deadline.has_value());
    const HRESULT status = StatusOf(messages_[at]);
    Report(status, messages_, messages_[at], *errors_);
    // The server's bound ended the statement, and `deadline` tells the set-up inside Connect from
    // a command of the host. With no Command Timeout the provider set no such bound, and the
    // status goes back as it is.
    if (status == DB_E_ABORTLIMITREACHED && timeouts_.command_seconds > 0)
        return deadline ? ConnectTimedOut() : CommandTimedOut();
    return status;
}

HRESULT MariaDbConnection::Run(std::u16string_view text, RowCollector &rows, bool &any_statement,
                               std::optional<Clock::time_point> deadline) noexcept {
    // Read up to its first NUL, as the other providers read it.
    text = text.substr(0, text.find(u'\0'));
    any_statement = !HoldsNoStatement(text);
    if (!any_statement) return S_OK;
    // Must outlive the Drive below: a resumed call may still be sending from it.
    std::string query;
    try {
        query = ToUtf8(text);
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(kOwnNative, *errors_);
    }
    SigpipeBlocked quiet;
    MYSQL *s = session_.get();
    gave_up_ = false;
    int failed = 0;
    Drive([&] { return mysql_real_query_start(&failed, s, query.data(), query.size()); },
          [&](int ready) { return mysql_real_query_cont(&failed, s, ready); }, deadline);
    while (!failed) {
        if (mysql_field_count(s) > 0) {
            // Unbuffered: each row is read as it is asked for, and freed by the next.
            MYSQL_RES *result = mysql_use_result(s);
            if (!result) {
                failed = 1;
                break;
            }
            // When this is false the rows are still fetched to the end: neither the next result
            // nor another query can start while rows are left unread.
            const bool keep = rows.Begin(result);
            for (;;) {
                MYSQL_ROW row = nullptr;
                Drive([&] { return mysql_fetch_row_start(&row, result); },
                      [&](int ready) { return mysql_fetch_row_cont(&row, result, ready); }, deadline);
                if (!row) break;
                if (keep) rows.Take(row, mysql_fetch_lengths(result));
            }
            // Every row was read, or the connection is broken: freeing reads nothing.
            failed = mysql_errno(s) != 0;
            mysql_free_result(result);
            if (failed) break;
            rows.End();
        } else {
            // The library's all-ones error value becomes -1 in this cast, which Ran counts as 0.
            rows.Ran(static_cast<std::int64_t>(mysql_affected_rows(s)));
        }
        if (!mysql_more_results(s)) break;
        int next = 0;
        Drive([&] { return mysql_next_result_start(&next, s); },
              [&](int ready) { return mysql_next_result_cont(&next, s, ready); }, deadline);
        // mysql_next_result gives 0 for another result, -1 for none and more than 0 for an error,
        // as when the second statement of a text fails after the first ran.
        if (next > 0) failed = 1;
        if (next != 0) break;
    }
    // The order matters: a connection given up may have `failed` set as well, and StatementFailed
    // would then query a socket already shut. The collector's own failure comes last, once the
    // results are drained and the connection can take the next statement.
    if (gave_up_) return GaveUp(deadline.has_value());
    if (failed) return StatementFailed(deadline);
    if (Failed(rows.Status())) return Fail(kOwnNative, rows.Status(), rows.Problem(), *errors_);
    return S_OK;
}

HRESULT MariaDbConnection::RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept {
    RowCollector rows(false);
    bool any_statement = false;
    const HRESULT hr = Run(text, rows, any_statement);
    changes = rows.Changes();
    return hr;
}

HRESULT MariaDbConnection::OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes,
                                    bool &any_statement) noexcept {
    RowCollector rows(true);
    // On a failure `changes` and `result` stay as the caller left them, and the rows gathered so
    // far go with `rows`.
    if (const HRESULT hr = Run(BstrView(text), rows, any_statement); Failed(hr)) return hr;
    changes = rows.Changes();
    return rows.Finish(*errors_, result);
}

HRESULT CreateMariaDbConnection(RefPtr<Connection> &out) noexcept {
    return CreateConnection<MariaDbConnection>(out);
}

}  // namespace tessorin::platform::mariadb
