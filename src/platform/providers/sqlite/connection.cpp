#include "platform/providers/sqlite/connection.h"

#include <limits>
#include <new>
#include <optional>
#include <string>

#include "platform/ado/connection_string.h"
#include "platform/com/error_info.h"
#include "platform/providers/sqlite/check.h"
#include "platform/providers/sqlite/factory.h"
#include "platform/providers/sqlite/recordset.h"
#include "platform/providers/statement_text.h"
#include "platform/text/utf.h"

namespace tessorin::platform::sqlite {
namespace {

constexpr int kDefaultBusyTimeout = 5000;
// Virtual-machine steps between looks at the clock: often enough to stop
// within a millisecond or so, seldom enough to cost nothing.
constexpr int kStepsPerProgressCall = 1000;

struct OpenSettings {
    std::string path;  // UTF-8, as sqlite3_open_v2 takes it
    bool read_only = false;
    int busy_timeout = kDefaultBusyTimeout;
    // Opening a file waits on no server: the Connect Timeout is only checked.
    Timeouts timeouts;
};

bool ParseMilliseconds(std::u16string_view text, int *out) noexcept {
    if (text.empty()) return false;
    std::int64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
        if (value > std::numeric_limits<int>::max()) return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// The settings of `text`, or the description of what is wrong with it.
// Throws std::bad_alloc.
std::optional<OpenSettings> ReadSettings(std::u16string_view text, std::u16string &problem) {
    const std::optional<ConnectionString> parsed = ParseConnectionString(text, problem);
    if (!parsed) return std::nullopt;
    OpenSettings settings;
    const std::optional<std::u16string> source = parsed->Get(u"Data Source");
    if (!source || source->empty()) {
        problem = u"The connection string names no Data Source.";
        return std::nullopt;
    }
    if (source->find(u'\0') != std::u16string::npos) {
        problem = u"The Data Source holds a NUL character.";
        return std::nullopt;
    }
    settings.path = ToUtf8(*source);
    // This SQLite reads "file:" names as URIs whatever the open flags say; a
    // leading "./" keeps such a name the relative path it is.
    if (settings.path.rfind("file:", 0) == 0) settings.path.insert(0, "./");

    if (const std::optional<std::u16string> mode = parsed->Get(u"Mode")) {
        if (EqualsIgnoreCase(*mode, u"ReadOnly") || EqualsIgnoreCase(*mode, u"Read")) {
            settings.read_only = true;
        } else if (!EqualsIgnoreCase(*mode, u"ReadWrite")) {
            problem = u"The Mode must be ReadOnly or ReadWrite.";
            return std::nullopt;
        }
    }
    if (const std::optional<std::u16string> timeout = parsed->Get(u"Busy Timeout")) {
        if (!ParseMilliseconds(*timeout, &settings.busy_timeout)) {
            problem = u"The Busy Timeout must be a whole number of milliseconds.";
            return std::nullopt;
        }
    }
    const std::optional<Timeouts> timeouts = ReadTimeouts(*parsed, problem);
    if (!timeouts) return std::nullopt;
    settings.timeouts = *timeouts;
    return settings;
}

// sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE across
// statements that change nothing (CREATE, SELECT); those changed no row.
std::int64_t ChangesSince(sqlite3 *db, sqlite3_int64 total_before) noexcept {
    return sqlite3_total_changes64(db) == total_before ? 0 : sqlite3_changes64(db);
}

}  // namespace

HRESULT SqliteConnection::Connect(std::u16string_view connection_string) noexcept {
    std::optional<OpenSettings> settings;
    if (const HRESULT hr = ReadOrFail(ReadSettings, connection_string, settings); Failed(hr)) return hr;
    // The host uses a connection from one thread at a time (README, "Threads and
    // processes"), so SQLite need not lock it around every call.
    const int flags =
        (settings->read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    sqlite3 *raw = nullptr;
    // Even a failed open can leave a handle, which holds the message and must
    // be closed.
    const int rc = sqlite3_open_v2(settings->path.c_str(), &raw, flags, nullptr);
    DatabaseHandle db(raw);
    if (const HRESULT hr = Check(rc, db.get(), Call::Open, *errors_); Failed(hr)) return hr;
    // The Command Timeout bounds a command, its waits for a lock included: no wait may outlast it.
    const std::int64_t command_milliseconds = std::int64_t{settings->timeouts.command_seconds} * 1000;
    const int busy = settings->timeouts.command_seconds > 0 && command_milliseconds < settings->busy_timeout
                         ? static_cast<int>(command_milliseconds)
                         : settings->busy_timeout;
    if (const HRESULT hr = Check(sqlite3_busy_timeout(db.get(), busy), db.get(), Call::Other, *errors_);
        Failed(hr))
        return hr;
    sqlite3_progress_handler(db.get(), kStepsPerProgressCall, &SqliteConnection::Progress, this);
    timeouts_ = settings->timeouts;
    db_ = std::move(db);
    return S_OK;
}

HRESULT SqliteConnection::Disconnect() noexcept {
    // Recordsets hold snapshots, not statements: once the cache is emptied
    // nothing keeps the handle.
    cache_.Clear();
    db_.reset();
    return S_OK;
}

template <class Work>
HRESULT SqliteConnection::Timed(Work &&work) noexcept {
    interrupted_ = false;
    if (timeouts_.command_seconds > 0)
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(timeouts_.command_seconds);
    const HRESULT hr = work();
    // A wait for a lock that the deadline cut short ends in SQLITE_BUSY.
    const bool busy_past_deadline = Failed(hr) && deadline_ &&
                                    std::chrono::steady_clock::now() >= *deadline_ &&
                                    (sqlite3_errcode(db_.get()) & 0xFF) == SQLITE_BUSY;
    deadline_.reset();
    if (Succeeded(hr) || !(interrupted_ || busy_past_deadline)) return hr;
    // SQLite's "interrupted" tells only of our own interrupt.
    errors_->Clear();
    return CommandTimedOut();
}

int SqliteConnection::Progress(void *connection) noexcept {
    auto &self = *static_cast<SqliteConnection *>(connection);
    if (!self.deadline_ || std::chrono::steady_clock::now() < *self.deadline_) return 0;
    self.interrupted_ = true;
    return 1;
}

HRESULT SqliteConnection::RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept {
    bool any_statement = false;
    return Timed([&] { return RunStatements(text, nullptr, changes, any_statement); });
}

namespace {

// sqlite3_prepare16_v3, with `tail` in `text`. A short text of ASCII alone goes as the UTF-8 it
// already is, which spares SQLite its conversion and its allocation.
int Prepare(sqlite3 *db, std::u16string_view text, unsigned flags, sqlite3_stmt **statement,
            const void **tail) noexcept {
    constexpr std::size_t kShortText = 1024;
    if (text.size() <= kShortText) {
        char narrow[kShortText];
        char16_t any = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            any |= text[i];
            narrow[i] = static_cast<char>(text[i]);
        }
        if (any < 0x80) {
            const char *narrow_tail = nullptr;
            const int rc =
                sqlite3_prepare_v3(db, narrow, static_cast<int>(text.size()), flags, statement, &narrow_tail);
            *tail = narrow_tail ? text.data() + (narrow_tail - narrow) : nullptr;
            return rc;
        }
    }
    return sqlite3_prepare16_v3(db, text.data(), static_cast<int>(text.size() * sizeof(char16_t)), flags,
                                statement, tail);
}

}  // namespace

HRESULT SqliteConnection::RunStatements(std::u16string_view text, RowStatement *rows, std::int64_t &changes,
                                        bool &any_statement) noexcept {
    changes = 0;
    any_statement = false;
    sqlite3 *db = db_.get();
    // SQLite reads a UTF-16 text only up to its first NUL; so does this loop.
    text = text.substr(0, UnitsBeforeNul(text));
    const char16_t *cursor = text.data();
    const char16_t *const end = text.data() + text.size();
    // Only a text of one statement is cached, under the whole text: its
    // statement is then all there is to run.
    const bool cacheable = text.size() <= StatementCache::kMaxTextUnits;
    while (cursor < end) {
        StatementLease statement(cache_);
        if (cursor == text.data() && cacheable && statement.TakeCached(text)) {
            cursor = end;
        } else {
            sqlite3_stmt *raw = nullptr;
            const void *tail = nullptr;
            const bool first = cursor == text.data();
            const int rc = Prepare(db, std::u16string_view(cursor, static_cast<std::size_t>(end - cursor)),
                                   first && cacheable ? SQLITE_PREPARE_PERSISTENT : 0, &raw, &tail);
            // Never stand still or run past the text, whatever the tail says.
            const auto *next = static_cast<const char16_t *>(tail);
            next = next && next > cursor && next <= end ? next : end;
            const bool alone =
                first && HoldsNoStatement(std::u16string_view(next, static_cast<std::size_t>(end - next)));
            statement.Adopt(raw, text, alone);
            if (const HRESULT hr = Check(rc, db, Call::Prepare, *errors_); Failed(hr)) return hr;
            cursor = alone ? end : next;
        }
        if (!statement) continue;  // blanks, a comment or a lone ';'
        any_statement = true;
        const sqlite3_int64 total_before = sqlite3_total_changes64(db);
        // Stepped before its columns are counted: a statement SQLite prepares
        // again after a schema change may come back with other columns.
        int step = sqlite3_step(statement.Get());
        if (step != SQLITE_ROW && step != SQLITE_DONE) {
            const HRESULT hr = Check(step, db, Call::Step, *errors_);
            if (statement.FromCache() && (step & 0xFF) == SQLITE_ERROR)
                return CachedStepFailed(text, statement, hr);
            return hr;
        }
        if (rows && sqlite3_column_count(statement.Get()) > 0) {
            rows->statement = std::move(statement);
            rows->first_step = step;
            rows->total_before = total_before;
            return S_OK;
        }
        while (step == SQLITE_ROW) step = sqlite3_step(statement.Get());
        if (const HRESULT hr = Check(step, db, Call::Step, *errors_); Failed(hr)) return hr;
        changes = ChangesSince(db, total_before);
    }
    return S_OK;
}

HRESULT SqliteConnection::CachedStepFailed(std::u16string_view text, StatementLease &statement,
                                           HRESULT step_failure) noexcept {
    sqlite3 *db = db_.get();
    sqlite3_stmt *raw = nullptr;
    const int rc = sqlite3_prepare16_v2(db, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                                        &raw, nullptr);
    StatementHandle fresh(raw);
    if (rc == SQLITE_OK) return step_failure;
    statement.Drop();
    return Check(rc, db, Call::Prepare, *errors_);
}

HRESULT SqliteConnection::OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes,
                                   bool &any_statement) noexcept {
    return Timed([&] {
        RowStatement rows(cache_);
        if (const HRESULT hr = RunStatements(BstrView(text), &rows, changes, any_statement); Failed(hr))
            return hr;
        if (const HRESULT hr = OpenSnapshot(rows.statement, rows.first_step, *errors_, result); Failed(hr))
            return hr;
        if (rows.statement) changes = ChangesSince(db_.get(), rows.total_before);
        return S_OK;
    });
}

HRESULT CreateSqliteConnection(RefPtr<Connection> &out) noexcept {
    return CreateConnection<SqliteConnection>(out);
}

}  // namespace tessorin::platform::sqlite
