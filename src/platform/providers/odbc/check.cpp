#include "platform/providers/odbc/check.h"

#include "platform/providers/odbc/odbc_api.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/com/error_info.h"

namespace tessorin::platform::odbc {

// The provider hands UTF-16 text to the wide API as it is: unixODBC on Linux
// must use 2-byte SQLWCHARs (its default; a build with 4-byte wchar_t ones
// would misread every text).
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));
static_assert(std::is_same_v<SQLRETURN, std::int16_t>);
static_assert(std::is_same_v<SQLHANDLE, void *>);
static_assert(static_cast<SQLSMALLINT>(HandleType::Environment) == SQL_HANDLE_ENV);
static_assert(static_cast<SQLSMALLINT>(HandleType::Connection) == SQL_HANDLE_DBC);
static_assert(static_cast<SQLSMALLINT>(HandleType::Statement) == SQL_HANDLE_STMT);

namespace {

// Far more than any driver gives; a bound, should one never say SQL_NO_DATA.
constexpr SQLSMALLINT kMaxRecords = 1000;

struct Record {
    std::u16string state;  // five characters
    std::int32_t native = 0;
    std::u16string message;
};

std::u16string FromWide(const SQLWCHAR *text, std::size_t units) {
    std::u16string out(units, u'\0');
    for (std::size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(text[i]);
    return out;
}

// Every diagnostic record of the last call on `handle`. Throws std::bad_alloc.
std::vector<Record> ReadRecords(HandleType type, void *handle) {
    std::vector<Record> records;
    if (!handle) return records;
    // Room for the longest message ODBC can report, read in one call: asked
    // again for a record it cut, psqlodbc goes on with the rest of it instead.
    std::vector<SQLWCHAR> message(std::numeric_limits<SQLSMALLINT>::max());
    for (SQLSMALLINT number = 1; number <= kMaxRecords; ++number) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            SQLGetDiagRecW(static_cast<SQLSMALLINT>(type), handle, number, state, &native, message.data(),
                           static_cast<SQLSMALLINT>(message.size()), &length);
        if (!SQL_SUCCEEDED(rc)) break;
        const std::size_t units = std::min<std::size_t>(length < 0 ? 0 : length, message.size() - 1);
        records.push_back({FromWide(state, 5), native, FromWide(message.data(), units)});
    }
    return records;
}

// How drivers say a bound ended a call; an empty field matches anything.
struct TimeoutSignature {
    std::u16string_view state;
    std::int32_t native;  // 0: any
    std::u16string_view words;
};

constexpr TimeoutSignature kTimeouts[] = {
    {u"HYT00", 0, {}},  // the standard ones
    {u"HYT01", 0, {}},
    // psqlodbc's SQL_ATTR_QUERY_TIMEOUT is the server's statement_timeout;
    // the same SQLSTATE without these words is a cancel by someone else.
    {u"57014", 0, u"statement timeout"},
    // MariaDB's max_statement_time: the server says 70100, its ODBC driver HY018.
    {u"HY018", 1969, {}},
    {u"70100", 1969, {}},
};

bool TimedOut(const Record &record) noexcept {
    for (const TimeoutSignature &signature : kTimeouts) {
        if (record.state != signature.state) continue;
        if (signature.native != 0 && record.native != signature.native) continue;
        if (record.message.find(signature.words) != std::u16string::npos) return true;
    }
    return false;
}

HRESULT StatusOf(const std::vector<Record> &records) noexcept {
    if (std::any_of(records.begin(), records.end(), TimedOut)) return DB_E_ABORTLIMITREACHED;
    if (records.front().state.starts_with(u"42")) return DB_E_ERRORSINCOMMAND;
    return E_FAIL;
}

std::u16string_view Unexplained(SQLRETURN rc) noexcept {
    if (rc == SQL_INVALID_HANDLE) return u"The ODBC driver manager refused an invalid handle.";
    return u"The ODBC call failed without a diagnostic record.";
}

}  // namespace

HRESULT Check(std::int16_t rc, HandleType type, void *handle, ErrorCollection &errors) noexcept {
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return S_OK;
    if (rc == SQL_NO_DATA) return S_FALSE;
    try {
        const std::vector<Record> records = ReadRecords(type, handle);
        if (records.empty()) return Fail(kOwnNative, E_FAIL, Unexplained(rc), errors);
        const HRESULT status = StatusOf(records);
        errors.Clear();
        for (const Record &record : records)
            if (!errors.Add(record.native, record.message, status)) break;
        return FailWith(status, records.front().message);
    } catch (const std::bad_alloc &) {
        return ReportBare(E_FAIL, errors);
    }
}

bool Accepted(std::int16_t rc) noexcept {
    return SQL_SUCCEEDED(rc);
}

}  // namespace tessorin::platform::odbc
