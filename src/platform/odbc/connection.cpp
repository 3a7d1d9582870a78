#include "platform/odbc/connection.h"

#include <locale.h>
#include <sql.h>
#include <sqlext.h>

#include <limits>
#include <new>
#include <optional>
#include <string>

#include "platform/connection_string.h"
#include "platform/error_info.h"
#include "platform/odbc/check.h"
#include "platform/odbc/factory.h"
#include "platform/odbc/recordset.h"

namespace tessorin::platform::odbc {
namespace {


// unixODBC converts the text of a driver without the wide API (libsqliteodbc)
// to the character set of the calling thread's locale, which it looks up when
// the connection handle is allocated; under the C locale that a library gets
// by default every non-ASCII character is lost. Such drivers take UTF-8.
class Utf8ThreadLocale {
public:
    Utf8ThreadLocale() noexcept : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (utf8_) previous_ = uselocale(utf8_);
    }
    Utf8ThreadLocale(const Utf8ThreadLocale &) = delete;
    Utf8ThreadLocale &operator=(const Utf8ThreadLocale &) = delete;
    ~Utf8ThreadLocale() {
        if (!utf8_) return;
        uselocale(previous_);
        freelocale(utf8_);
    }

private:
    locale_t utf8_;
    locale_t previous_ = static_cast<locale_t>(0);
};

// The text for SQLDriverConnectW, or the description of what is wrong with
// it; never the text itself, which holds passwords. Throws std::bad_alloc.
std::optional<std::u16string> DriverText(std::u16string_view connection_string, std::u16string &problem) {
    std::u16string parse_error;
    const std::optional<ConnectionString> parsed = ConnectionString::Parse(connection_string, &parse_error);
    if (!parsed) {
        problem = u"The connection string is malformed: " + parse_error;
        return std::nullopt;
    }
    std::u16string text = parsed->Without(u"Provider");
    if (text.find(u'\0') != std::u16string::npos) {
        problem = u"The connection string holds a NUL character.";
        return std::nullopt;
    }
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<SQLSMALLINT>::max())) {
        problem = u"The connection string is longer than ODBC allows.";
        return std::nullopt;
    }
    return text;
}

SQLWCHAR *Wide(std::u16string_view text) noexcept {
    return reinterpret_cast<SQLWCHAR *>(const_cast<char16_t *>(text.data()));
}

}  // namespace

HRESULT OdbcConnection::Open(BSTR connection_string, BSTR /*user*/, BSTR /*password*/,
                             std::int32_t /*options*/) noexcept {
    if (session_) return FailWith(ADO_E_OBJECT_OPEN, kOpenText);
    std::optional<std::u16string> text;
    try {
        std::u16string problem;
        text = DriverText(BstrView(connection_string), problem);
        if (!text) return Fail(E_FAIL, problem, *errors_);
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(*errors_);
    }

    SQLHANDLE raw = SQL_NULL_HANDLE;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &raw);
    EnvironmentHandle environment(SQL_SUCCEEDED(rc) ? raw : nullptr);
    if (const HRESULT hr = Check(rc, HandleType::Environment, environment.get(), *errors_); Failed(hr))
        return hr;
    rc = SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                       0);
    if (const HRESULT hr = Check(rc, HandleType::Environment, environment.get(), *errors_); Failed(hr))
        return hr;

    raw = SQL_NULL_HANDLE;
    {
        Utf8ThreadLocale utf8;
        rc = SQLAllocHandle(SQL_HANDLE_DBC, environment.get(), &raw);
    }
    ConnectionHandle connection(SQL_SUCCEEDED(rc) ? raw : nullptr);
    if (const HRESULT hr = Check(rc, HandleType::Environment, environment.get(), *errors_); Failed(hr))
        return hr;
    // No completed connection string back: it would hold the password.
    rc = SQLDriverConnectW(connection.get(), nullptr, Wide(*text), static_cast<SQLSMALLINT>(text->size()),
                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    const HRESULT connected = Check(rc, HandleType::Connection, connection.get(), *errors_);
    if (Failed(connected)) return connected;
    // SQL_NO_DATA is a dialog cancelled, which NOPROMPT should never show.
    if (connected == S_FALSE) return Fail(E_FAIL, u"The driver did not connect.", *errors_);
    environment_ = std::move(environment);
    session_.reset(connection.release());
    return S_OK;
}

HRESULT OdbcConnection::get_State(std::int32_t *state) noexcept {
    if (!state) return E_POINTER;
    *state = session_ ? adStateOpen : adStateClosed;
    return S_OK;
}

HRESULT OdbcConnection::Close() noexcept {
    if (!session_) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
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

HRESULT OdbcConnection::RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept {
    StatementHandle unused;
    return RunStatement(text, false, unused, changes);
}

HRESULT OdbcConnection::RunStatement(std::u16string_view text, bool stop_at_columns,
                                     StatementHandle &row_statement, std::int64_t &changes) noexcept {
    row_statement.reset();
    changes = 0;
    // Read up to its first NUL, as the SQLite provider reads it; an empty text
    // runs nothing, where the driver manager would call it an invalid length.
    text = text.substr(0, text.find(u'\0'));
    if (text.empty()) return S_OK;
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<SQLINTEGER>::max()))
        return Fail(E_FAIL, u"The statement is longer than ODBC allows.", *errors_);

    SQLHANDLE raw = SQL_NULL_HANDLE;
    const SQLRETURN allocated = SQLAllocHandle(SQL_HANDLE_STMT, session_.get(), &raw);
    StatementHandle statement(SQL_SUCCEEDED(allocated) ? raw : nullptr);
    if (const HRESULT hr = Check(allocated, HandleType::Connection, session_.get(), *errors_); Failed(hr))
        return hr;
    auto checked = [&](SQLRETURN rc) { return Check(rc, HandleType::Statement, statement.get(), *errors_); };

    HRESULT hr = checked(SQLExecDirectW(statement.get(), Wide(text), static_cast<SQLINTEGER>(text.size())));
    if (Failed(hr)) return hr;
    // SQL_NO_DATA: a searched UPDATE or DELETE that touched no row.
    bool has_result = hr != S_FALSE;
    for (;;) {
        changes = 0;
        if (has_result) {
            SQLSMALLINT columns = 0;
            if (hr = checked(SQLNumResultCols(statement.get(), &columns)); Failed(hr)) return hr;
            if (columns > 0 && stop_at_columns) {
                row_statement = std::move(statement);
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

HRESULT OdbcConnection::OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes) noexcept {
    StatementHandle statement;
    if (const HRESULT hr = RunStatement(BstrView(text), true, statement, changes); Failed(hr)) return hr;
    return OpenSnapshot(statement.get(), *errors_, result);
}

HRESULT CreateOdbcConnection(RefPtr<Connection> &out) noexcept {
    out.Reset();
    try {
        out = MakeRef<OdbcConnection>();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace tessorin::platform::odbc
