#include "platform/providers/odbc/connection.h"

#include "platform/providers/odbc/odbc_api.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "platform/ado/connection_string.h"
#include "platform/com/error_info.h"
#include "platform/os/thread_locale.h"
#include "platform/providers/odbc/ado_keywords.h"
#include "platform/providers/odbc/check.h"
#include "platform/providers/odbc/drivers.h"
#include "platform/providers/odbc/factory.h"
#include "platform/providers/odbc/recordset.h"
#include "platform/providers/statement_text.h"

namespace tessorin::platform::odbc {
namespace {

constexpr std::u16string_view kClientCopyText =
    u"COPY FROM STDIN and COPY TO STDOUT are refused: the PostgreSQL ODBC driver never ends them "
    u"(Provider=PostgreSQL runs them).";
constexpr std::u16string_view kLocalInfileKey = u"Local Infile";
constexpr std::u16string_view kLocalInfileText =
    u"LOAD DATA LOCAL INFILE is refused: it sends the server a file of this machine. Local Infile=1 in "
    u"the connection string allows it.";

struct OpenSettings {
    std::optional<ConnectionString> parsed;
    std::u16string driver_text;  // what SQLDriverConnectW receives
    Timeouts timeouts;
    const DriverQuirks *quirks = nullptr;
    bool local_infile = false;
};

// Throws std::bad_alloc.
void AppendSeconds(std::u16string &text, std::int32_t seconds) {
    const std::string digits = std::to_string(seconds);
    text.append(digits.begin(), digits.end());
}

// Values that unixODBC's SQLDriverConnectW copies into fixed buffers of its own, in the bytes of
// the narrow form it converts them to (UTF-8 at the most): a longer one overruns the host's stack.
struct ManagerLimit {
    std::u16string_view key;
    std::size_t bytes;
};
constexpr ManagerLimit kManagerLimits[] = {
    {u"DRIVER", 1000},  // driver_name and lib_name
    {u"FILEDSN", 1000},
    {u"SAVEFILE", 1000},
    {u"DSN", 32},  // SQL_MAX_DSN_LENGTH
};

// The bytes of `text` in UTF-8, a half of a pair counted as the U+FFFD it becomes.
std::size_t Utf8Bytes(std::u16string_view text) noexcept {
    std::size_t bytes = 0;
    for (const char16_t c : text) bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    return bytes;
}

// The first pair whose value the driver manager could not hold, named by its key as written; the
// value is never shown. Measured as written, quotes and braces included: the driver manager reads
// the text itself. Throws std::bad_alloc.
std::optional<std::u16string> OverlongManagerValue(std::u16string_view text, const ConnectionString &parsed) {
    for (const ConnectionString::Pair &pair : parsed.Pairs()) {
        for (const ManagerLimit &limit : kManagerLimits) {
            if (!EqualsIgnoreCase(pair.key, limit.key)) continue;
            std::u16string_view value = text.substr(pair.begin, pair.end - pair.begin);
            value.remove_prefix(std::min(value.size(), value.find(u'=') + 1));
            if (Utf8Bytes(value) <= limit.bytes) continue;
            std::string bytes = std::to_string(limit.bytes);
            return u"The value of " + pair.key + u" is longer than the ODBC driver manager takes (" +
                   std::u16string(bytes.begin(), bytes.end()) + u" bytes).";
        }
    }
    return std::nullopt;
}

// unixODBC, given both, connects by the DSN and leaks its copy of the driver's name: neither is
// taken over the other.
bool NamesDsnAndDriver(const ConnectionString &parsed) {
    return parsed.Get(u"DSN") && parsed.Get(u"Driver");
}

// The settings of `written`, or the description of what is wrong
// with it; never the text itself, which holds passwords. Throws std::bad_alloc.
std::optional<OpenSettings> ReadSettings(std::u16string_view written, std::u16string &problem) {
    OpenSettings settings;
    // ADO's names for the keys become ODBC's before anything reads them.
    std::u16string connection_string;
    if (!OdbcKeywordsFromAdo(written, connection_string, problem)) return std::nullopt;
    settings.parsed = ParseConnectionString(connection_string, problem);
    if (!settings.parsed) return std::nullopt;
    if (std::optional<std::u16string> overlong = OverlongManagerValue(connection_string, *settings.parsed)) {
        problem = std::move(*overlong);
        return std::nullopt;
    }
    if (NamesDsnAndDriver(*settings.parsed)) {
        problem = u"The connection string names both a DSN and a Driver; give one of them.";
        return std::nullopt;
    }
    const std::optional<Timeouts> timeouts = ReadTimeouts(*settings.parsed, problem);
    if (!timeouts) return std::nullopt;
    settings.timeouts = *timeouts;
    if (const std::optional<std::u16string> local = settings.parsed->Get(kLocalInfileKey)) {
        if (*local != u"0" && *local != u"1") {
            problem = u"Local Infile takes 0 or 1.";
            return std::nullopt;
        }
        settings.local_infile = *local == u"1";
    }
    settings.driver_text =
        settings.parsed->Without({u"Provider", kConnectTimeoutKey, kCommandTimeoutKey, kLocalInfileKey});
    if (settings.driver_text.find(u'\0') != std::u16string::npos) {
        problem = u"The connection string holds a NUL character.";
        return std::nullopt;
    }
    return settings;
}

// For a driver that ignores SQL_ATTR_LOGIN_TIMEOUT, its own keyword with the
// same seconds, unless the string sets that keyword already. Throws
// std::bad_alloc.
void AddLoginTimeoutKeyword(OpenSettings &settings) {
    if (settings.timeouts.connect_seconds == 0) return;
    const std::u16string_view keyword = settings.quirks->login_timeout_keyword;
    if (keyword.empty() || settings.parsed->Get(keyword)) return;
    std::u16string &text = settings.driver_text;
    if (!text.empty() && text.back() != u';') text += u';';
    text += keyword;
    text += u'=';
    AppendSeconds(text, settings.timeouts.connect_seconds);
}

// For a driver whose texts are read narrow: UTF-8 (utf8mb4) where the string names no charset;
// false when it names another, whose texts are then read wide. Throws std::bad_alloc.
bool AddNarrowCharset(OpenSettings &settings) {
    if (!settings.quirks->narrow_texts) return false;
    if (const std::optional<std::u16string> given = settings.parsed->Get(u"CHARSET"))
        return EqualsIgnoreCase(*given, u"utf8mb4");
    std::u16string &text = settings.driver_text;
    if (!text.empty() && text.back() != u';') text += u';';
    text += u"CHARSET=utf8mb4";
    return true;
}

// Where SQLGetData reaches with the driver of `connection`; unanswered, only
// after the last bound column.
GetDataReach ReachOf(SQLHDBC connection, const DriverQuirks &quirks) noexcept {
    SQLUINTEGER extensions = 0;
    if (!Accepted(SQLGetInfoW(connection, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)))
        extensions = 0;
    GetDataReach reach;
    reach.bound = (extensions & SQL_GD_BOUND) != 0;
    reach.any_column = (extensions & SQL_GD_ANY_COLUMN) != 0;
    reach.block_rows = reach.bound && (extensions & SQL_GD_BLOCK) != 0 && quirks.reads_block_rows;
    return reach;
}

// The native error of the first diagnostic record `statement` holds, 0 for none.
std::int32_t FirstNative(SQLHSTMT statement) noexcept {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, statement, 1, state, &native, nullptr, 0, &length)))
        return 0;
    return native;
}

SQLWCHAR *Wide(std::u16string_view text) noexcept {
    return reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(text.data()));
}

}  // namespace

HRESULT OdbcConnection::Connect(std::u16string_view connection_string) noexcept {
    std::optional<OpenSettings> settings;
    if (const HRESULT hr = ReadOrFail(ReadSettings, connection_string, settings); Failed(hr)) return hr;
    timeouts_ = settings->timeouts;

    SQLHANDLE raw = SQL_NULL_HANDLE;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw);
    EnvironmentHandle environment(SQL_SUCCEEDED(rc) ? raw : nullptr);
    if (const HRESULT hr = Check(rc, HandleType::Environment, environment.get(), *errors_); Failed(hr))
        return hr;
    rc = SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                       0);
    if (const HRESULT hr = Check(rc, HandleType::Environment, environment.get(), *errors_); Failed(hr))
        return hr;
    bool narrow = false;
    try {
        settings->quirks = &QuirksOf(environment.get(), *settings->parsed);
        AddLoginTimeoutKeyword(*settings);
        narrow = AddNarrowCharset(*settings);
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(kOwnNative, *errors_);
    }
    const std::u16string &text = settings->driver_text;
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<SQLSMALLINT>::max()))
        return Fail(kOwnNative, E_FAIL, u"The connection string is longer than ODBC allows.", *errors_);

    raw = SQL_NULL_HANDLE;
    {
        Utf8ThreadLocale utf8;  // for the drivers without the wide API
        rc = SQLAllocHandle(SQL_HANDLE_DBC, environment.get(), &raw);
    }
    ConnectionHandle connection(SQL_SUCCEEDED(rc) ? raw : nullptr);
    if (const HRESULT hr = Check(rc, HandleType::Environment, environment.get(), *errors_); Failed(hr))
        return hr;
    // A driver that refuses it connects without a bound of its own.
    SQLSetConnectAttr(connection.get(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeouts_.connect_seconds)), 0);
    const auto started = std::chrono::steady_clock::now();
    // No completed connection string back: it would hold the password.
    rc = SQLDriverConnectW(connection.get(), nullptr, Wide(text), static_cast<SQLSMALLINT>(text.size()),
                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    const HRESULT connected = Check(rc, HandleType::Connection, connection.get(), *errors_);
    if (Failed(connected)) {
        // Drivers tell a login timeout in their own words (psqlodbc: 08001
        // "timeout expired"); a failure that came once the time was up is one.
        const bool timed_out =
            connected == DB_E_ABORTLIMITREACHED ||
            (timeouts_.connect_seconds > 0 &&
             std::chrono::steady_clock::now() - started >= std::chrono::seconds(timeouts_.connect_seconds));
        return timed_out ? ConnectTimedOut() : connected;
    }
    // SQL_NO_DATA is a dialog cancelled, which NOPROMPT should never show.
    if (connected == S_FALSE) return Fail(kOwnNative, E_FAIL, u"The driver did not connect.", *errors_);
    SessionHandle session(connection.release());
    if (const HRESULT hr = BoundSession(session.get(), *settings->quirks); Failed(hr)) return hr;
    reach_ = ReachOf(session.get(), *settings->quirks);
    reach_.narrow_texts = narrow;
    quirks_ = settings->quirks;
    local_infile_ = settings->local_infile;
    environment_ = std::move(environment);
    session_ = std::move(session);
    return S_OK;
}

HRESULT OdbcConnection::Disconnect() noexcept {
    // Recordsets hold snapshots, not statements, so nothing keeps the connection.
    void *connection = session_.get();
    const HRESULT hr = Check(SQLDisconnect(connection), HandleType::Connection, connection, *errors_);
    if (Failed(hr)) {
        session_.reset();  // tries once more, then frees
    } else {
        ConnectionHandle disconnected(session_.release());
    }
    environment_.reset();
    return Failed(hr) ? hr : S_OK;
}

HRESULT OdbcConnection::BoundSession(void *connection, const DriverQuirks &quirks) noexcept {
    // A statement of its own rather than the driver's init-statement keyword:
    // that keyword in the string would replace the DSN's own init statement,
    // and a server without the variable would refuse the login itself.
    if (quirks.session_bound.empty() || timeouts_.command_seconds == 0) return S_OK;
    std::u16string text;
    try {
        text = quirks.session_bound;
        AppendSeconds(text, timeouts_.command_seconds);
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(kOwnNative, *errors_);
    }
    SQLHANDLE raw = SQL_NULL_HANDLE;
    const SQLRETURN allocated = SQLAllocHandle(SQL_HANDLE_STMT, connection, &raw);
    StatementHandle statement(SQL_SUCCEEDED(allocated) ? raw : nullptr);
    if (const HRESULT hr = Check(allocated, HandleType::Connection, connection, *errors_); Failed(hr))
        return hr;
    const SQLRETURN rc = SQLExecDirectW(statement.get(), Wide(text), static_cast<SQLINTEGER>(text.size()));
    if (!SQL_SUCCEEDED(rc) && FirstNative(statement.get()) == quirks.session_bound_unknown_native)
        return S_OK;
    const HRESULT hr = Check(rc, HandleType::Statement, statement.get(), *errors_);
    return Failed(hr) ? hr : S_OK;
}

HRESULT OdbcConnection::RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept {
    StatementHandle statement;
    bool has_rows = false, any_statement = false;
    return Finish(RunStatement(text, false, statement, has_rows, changes, any_statement));
}

HRESULT OdbcConnection::RunStatement(std::u16string_view text, bool stop_at_columns,
                                     StatementHandle &statement, bool &has_rows, std::int64_t &changes,
                                     bool &any_statement) noexcept {
    has_rows = false;
    changes = 0;
    // Read up to its first NUL, as the SQLite provider reads it. Blanks and
    // comments run nothing, whatever a driver would call them (MariaDB: "Query
    // was empty"; the driver manager: an invalid length for no text at all).
    text = text.substr(0, text.find(u'\0'));
    any_statement = !HoldsNoStatement(text);
    if (!any_statement) return S_OK;
    if (quirks_->loops_on_client_copy && HoldsClientCopy(text))
        return Fail(kOwnNative, E_FAIL, kClientCopyText, *errors_);
    if (quirks_->sends_local_files && !local_infile_ && HoldsLocalInfile(text))
        return Fail(kOwnNative, E_FAIL, kLocalInfileText, *errors_);
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<SQLINTEGER>::max()))
        return Fail(kOwnNative, E_FAIL, u"The statement is longer than ODBC allows.", *errors_);

    SQLHANDLE raw = SQL_NULL_HANDLE;
    const SQLRETURN allocated = SQLAllocHandle(SQL_HANDLE_STMT, session_.get(), &raw);
    statement.reset(SQL_SUCCEEDED(allocated) ? raw : nullptr);
    if (const HRESULT hr = Check(allocated, HandleType::Connection, session_.get(), *errors_); Failed(hr))
        return hr;
    auto checked = [&](SQLRETURN rc) { return Check(rc, HandleType::Statement, statement.get(), *errors_); };
    // The driver bounds the statement itself (psqlodbc by the server's
    // statement_timeout). One that refuses the value, or changes it (MariaDB's
    // 01S02: no timeout), runs it unbounded, unless the session is bounded on
    // the server (BoundSession).
    if (timeouts_.command_seconds > 0)
        SQLSetStmtAttr(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeouts_.command_seconds)), 0);

    // The driver takes a unit whose low byte is D8 to DB for half of a surrogate pair: it reads the
    // length it is given as characters, and one unit past the text for each such unit. As many
    // blanks after the text keep its reads within it, and it sends them with the statement.
    const auto units = static_cast<SQLINTEGER>(text.size());
    std::u16string padded;
    if (reach_.narrow_texts) {
        const auto odd = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char16_t c) {
            return (c & 0xFC) == 0xD8 && (c & 0xFC00) != 0xD800;
        }));
        if (odd > 0) {
            try {
                padded.reserve(text.size() + odd);
                padded.assign(text);
                padded.append(odd, u' ');
            } catch (const std::bad_alloc &) {
                return FailOutOfMemory(kOwnNative, *errors_);
            }
            text = padded;
        }
    }
    HRESULT hr = checked(SQLExecDirectW(statement.get(), Wide(text), units));
    if (Failed(hr)) return hr;
    // SQL_NO_DATA: a searched UPDATE or DELETE that touched no row.
    bool has_result = hr != S_FALSE;
    for (;;) {
        changes = 0;
        if (has_result) {
            SQLSMALLINT columns = 0;
            if (hr = checked(SQLNumResultCols(statement.get(), &columns)); Failed(hr)) return hr;
            if (columns > 0 && stop_at_columns) {
                has_rows = true;
                return S_OK;
            }
            // Drivers disagree on what SQLRowCount means for rows returned; only
            // what changed rows counts, as with SQLite.
            if (columns == 0) {
                SQLLEN count = 0;
                if (hr = checked(SQLRowCount(statement.get(), &count)); Failed(hr)) return hr;
                changes = count > 0 ? count : 0;
            }
        }
        if (hr = checked(SQLMoreResults(statement.get())); Failed(hr)) return hr;
        if (hr == S_FALSE) return S_OK;
        has_result = true;
    }
}

HRESULT OdbcConnection::OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes,
                                 bool &any_statement) noexcept {
    StatementHandle statement;
    bool has_rows = false;
    HRESULT hr = RunStatement(BstrView(text), true, statement, has_rows, changes, any_statement);
    if (Succeeded(hr)) hr = OpenSnapshot(has_rows ? statement.get() : nullptr, reach_, *errors_, result);
    hr = Finish(hr);
    if (Failed(hr)) result.Reset();
    return hr;
}

HRESULT OdbcConnection::Finish(HRESULT hr) noexcept {
    // Only the driver's records tell a timeout (Check), never the time a
    // failure took. Without a timeout of ours a driver's is its own account.
    if (hr != DB_E_ABORTLIMITREACHED || timeouts_.command_seconds == 0) return hr;
    return CommandTimedOut();
}

HRESULT CreateOdbcConnection(RefPtr<Connection> &out) noexcept {
    return CreateConnection<OdbcConnection>(out);
}

}  // namespace tessorin::platform::odbc
