// Fetching a result into the snapshot. A result whose columns are all of
// fixed-size types is bound and fetched in blocks of rows, where the driver
// takes row arrays. Any other result is fetched row by row, every column
// through SQLGetData: character, binary and decimal values have no size a
// binding could trust (drivers count a column's size in characters, bytes or
// not at all, and SQLite keeps none), a value cut in a block could not be
// fetched again, and SQLGetData in parts brings each one whole.
#include "platform/providers/odbc/recordset.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/providers/odbc/check.h"
#include "platform/providers/odbc/values.h"
#include "platform/providers/odbc/watchdog.h"
#include "platform/providers/snapshot.h"
#include "platform/providers/statement_connection.h"

namespace tessorin::platform::odbc {
namespace {

constexpr SQLULEN kBlockRows = 256;
// What one SQLGetData call may write: UTF-16 units (its NUL included) and bytes.
constexpr std::size_t kChunkUnits = 4096;
constexpr std::size_t kChunkBytes = 8192;
// Room for one value of any fixed-size kind.
constexpr std::size_t kFixedWords = 2;
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) <= kFixedWords * sizeof(std::uint64_t));

struct Column {
    ColumnType type;
    FixedLayout layout;
};

// Reads one result of a statement into a snapshot. Throws std::bad_alloc.
class Fetcher {
public:
    Fetcher(SQLHSTMT statement, const CommandWatchdog *watchdog, ErrorCollection &errors) noexcept
        : statement_(statement), watchdog_(watchdog), errors_(errors) {}

    HRESULT Describe(std::vector<Column> &columns);
    HRESULT FetchBlocks(const std::vector<Column> &columns, Snapshot &rows);
    HRESULT FetchRows(const std::vector<Column> &columns, Snapshot &rows);

private:
    HRESULT Checked(SQLRETURN rc) noexcept { return Check(rc, HandleType::Statement, statement_, errors_); }
    // The next SQLFetch, unless the command's time is up: the watchdog cancels
    // only the calls that wait on the server to run the statement, and a
    // driver that fetches block by block from it (psqlodbc with
    // UseDeclareFetch) would otherwise fetch on past the deadline.
    HRESULT Fetch() noexcept;
    HRESULT RoomForRow(const Snapshot &rows) noexcept;
    // A converted value into the snapshot; `converted` is the conversion's status.
    HRESULT Store(HRESULT converted, VARIANT &value, Snapshot &rows) noexcept;
    // The whole value of `column` in the current row, into text_ or bytes_.
    HRESULT ReadText(SQLUSMALLINT column, bool &is_null);
    HRESULT ReadBytes(SQLUSMALLINT column, bool &is_null);

    SQLHSTMT statement_;
    const CommandWatchdog *watchdog_;
    ErrorCollection &errors_;
    std::vector<SQLWCHAR> chunk_;
    std::u16string text_;
    std::vector<std::uint8_t> bytes_;
};

HRESULT Fetcher::Describe(std::vector<Column> &columns) {
    SQLSMALLINT count = 0;
    if (const HRESULT hr = Checked(SQLNumResultCols(statement_, &count)); Failed(hr)) return hr;
    for (SQLUSMALLINT number = 1; number <= count; ++number) {
        // The name is not used, but psqlodbc fails the call without room for one;
        // a longer name comes back cut, with a warning only.
        SQLWCHAR name[64];
        SQLSMALLINT name_length = 0, sql_type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (const HRESULT hr = Checked(SQLDescribeColW(statement_, number, name, std::size(name),
                                                       &name_length, &sql_type, &size, &digits, &nullable));
            Failed(hr))
            return hr;
        ColumnType type = ColumnTypeOf(sql_type, false);
        if (IsIntegerKind(type.kind)) {
            SQLLEN is_unsigned = SQL_FALSE;
            if (const HRESULT hr = Checked(SQLColAttributeW(statement_, number, SQL_DESC_UNSIGNED, nullptr, 0,
                                                            nullptr, &is_unsigned));
                Failed(hr))
                return hr;
            type = ColumnTypeOf(sql_type, is_unsigned == SQL_TRUE);
        }
        columns.push_back({type, LayoutOf(type)});
    }
    return S_OK;
}

HRESULT Fetcher::Fetch() noexcept {
    if (watchdog_ && watchdog_->Expired()) {
        errors_.Clear();
        return DB_E_ABORTLIMITREACHED;
    }
    return Checked(SQLFetch(statement_));
}

HRESULT Fetcher::RoomForRow(const Snapshot &rows) noexcept {
    if (rows.Rows() < Snapshot::kMaxRows) return S_OK;
    return Fail(E_FAIL, u"The statement returns more rows than a recordset can count.", errors_);
}

HRESULT Fetcher::Store(HRESULT converted, VARIANT &value, Snapshot &rows) noexcept {
    if (Failed(converted)) {
        VariantClear(&value);
        return FailOutOfMemory(errors_);
    }
    return rows.Append(value) ? S_OK : FailOutOfMemory(errors_);
}

HRESULT Fetcher::FetchBlocks(const std::vector<Column> &columns, Snapshot &rows) {
    SQLULEN block = kBlockRows;
    // A driver without row arrays is read row by row; one may also settle for
    // fewer rows (SQLSTATE 01S02).
    if (!Accepted(
            SQLSetStmtAttr(statement_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block), 0)))
        return FetchRows(columns, rows);
    if (const HRESULT hr = Checked(SQLGetStmtAttr(statement_, SQL_ATTR_ROW_ARRAY_SIZE, &block, 0, nullptr));
        Failed(hr))
        return hr;
    block = std::clamp<SQLULEN>(block, 1, kBlockRows);

    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> statuses(block, SQL_ROW_NOROW);
    struct Bound {
        std::vector<std::uint64_t> data;  // `block` values side by side, aligned for any of them
        std::vector<SQLLEN> indicators;
    };
    std::vector<Bound> bound(columns.size());
    if (const HRESULT hr = Checked(SQLSetStmtAttr(statement_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
        Failed(hr))
        return hr;
    if (const HRESULT hr = Checked(SQLSetStmtAttr(statement_, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0));
        Failed(hr))
        return hr;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const FixedLayout &layout = columns[i].layout;
        bound[i].data.resize((layout.size * block + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
        bound[i].indicators.resize(block);
        if (const HRESULT hr = Checked(SQLBindCol(statement_, static_cast<SQLUSMALLINT>(i + 1), layout.c_type,
                                                  bound[i].data.data(), static_cast<SQLLEN>(layout.size),
                                                  bound[i].indicators.data()));
            Failed(hr))
            return hr;
    }

    for (;;) {
        fetched = 0;
        const HRESULT fetch = Fetch();
        if (Failed(fetch)) return fetch;
        // A driver that reports success without rows would otherwise never end.
        if (fetch == S_FALSE || fetched == 0) break;
        fetched = std::min(fetched, block);
        for (SQLULEN r = 0; r < fetched; ++r) {
            if (statuses[r] == SQL_ROW_NOROW) continue;
            // SQLFetch succeeded with a warning; the row's own error is among its records.
            if (statuses[r] == SQL_ROW_ERROR) return Checked(SQL_ERROR);
            if (const HRESULT hr = RoomForRow(rows); Failed(hr)) return hr;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                VARIANT value;
                VariantInit(&value);
                HRESULT converted = S_OK;
                if (bound[i].indicators[r] == SQL_NULL_DATA) {
                    value.vt = VT_NULL;
                } else {
                    const auto *bytes = reinterpret_cast<const unsigned char *>(bound[i].data.data());
                    converted = FixedValue(columns[i].type, bytes + r * columns[i].layout.size, &value);
                }
                if (const HRESULT hr = Store(converted, value, rows); Failed(hr)) return hr;
            }
        }
    }
    return S_OK;
}

HRESULT Fetcher::FetchRows(const std::vector<Column> &columns, Snapshot &rows) {
    chunk_.resize(std::max(kChunkUnits, kChunkBytes / sizeof(SQLWCHAR)));
    for (;;) {
        const HRESULT fetch = Fetch();
        if (Failed(fetch)) return fetch;
        if (fetch == S_FALSE) break;
        if (const HRESULT hr = RoomForRow(rows); Failed(hr)) return hr;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto number = static_cast<SQLUSMALLINT>(i + 1);
            const ColumnType type = columns[i].type;
            VARIANT value;
            VariantInit(&value);
            HRESULT converted = S_OK;
            bool is_null = false;
            if (IsFixedSize(type.kind)) {
                std::uint64_t buffer[kFixedWords] = {};
                SQLLEN indicator = 0;
                const HRESULT hr = Checked(SQLGetData(statement_, number, columns[i].layout.c_type, buffer,
                                                      static_cast<SQLLEN>(sizeof buffer), &indicator));
                if (Failed(hr)) return hr;
                is_null = hr == S_FALSE || indicator == SQL_NULL_DATA;
                if (!is_null) converted = FixedValue(type, buffer, &value);
            } else if (type.kind == ValueKind::Binary) {
                if (const HRESULT hr = ReadBytes(number, is_null); Failed(hr)) return hr;
                if (!is_null) {
                    value.parray =
                        SafeArrayCreateBytes(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
                    value.vt = VT_ARRAY | VT_UI1;
                    if (!value.parray) {
                        value.vt = VT_EMPTY;
                        converted = E_OUTOFMEMORY;
                    }
                }
            } else {
                if (const HRESULT hr = ReadText(number, is_null); Failed(hr)) return hr;
                if (!is_null) converted = TextValue(type.kind, text_, &value);
            }
            if (is_null) value.vt = VT_NULL;
            if (const HRESULT hr = Store(converted, value, rows); Failed(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT Fetcher::ReadText(SQLUSMALLINT column, bool &is_null) {
    text_.clear();
    is_null = false;
    const std::size_t room = kChunkUnits - 1;
    for (;;) {
        SQLLEN remaining = 0;
        const SQLRETURN rc = SQLGetData(statement_, column, SQL_C_WCHAR, chunk_.data(),
                                        static_cast<SQLLEN>(kChunkUnits * sizeof(SQLWCHAR)), &remaining);
        const HRESULT hr = Checked(rc);
        if (Failed(hr)) return hr;
        if (hr == S_FALSE) return S_OK;  // nothing (more) to read
        if (remaining == SQL_NULL_DATA) {
            is_null = true;
            return S_OK;
        }
        // Cut (SQLSTATE 01004): the buffer is full and the rest comes next.
        const bool cut =
            rc == SQL_SUCCESS_WITH_INFO &&
            (remaining == SQL_NO_TOTAL || remaining > static_cast<SQLLEN>(room * sizeof(SQLWCHAR)));
        const std::size_t units =
            cut ? room
                : std::min(room, static_cast<std::size_t>(std::max<SQLLEN>(remaining, 0)) / sizeof(SQLWCHAR));
        text_.append(chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(units));
        if (!cut) return S_OK;
    }
}

HRESULT Fetcher::ReadBytes(SQLUSMALLINT column, bool &is_null) {
    bytes_.clear();
    is_null = false;
    for (;;) {
        SQLLEN remaining = 0;
        const SQLRETURN rc = SQLGetData(statement_, column, SQL_C_BINARY, chunk_.data(),
                                        static_cast<SQLLEN>(kChunkBytes), &remaining);
        const HRESULT hr = Checked(rc);
        if (Failed(hr)) return hr;
        if (hr == S_FALSE) return S_OK;
        if (remaining == SQL_NULL_DATA) {
            is_null = true;
            return S_OK;
        }
        const bool cut = rc == SQL_SUCCESS_WITH_INFO &&
                         (remaining == SQL_NO_TOTAL || remaining > static_cast<SQLLEN>(kChunkBytes));
        const std::size_t count =
            cut ? kChunkBytes
                : std::min(kChunkBytes, static_cast<std::size_t>(std::max<SQLLEN>(remaining, 0)));
        const auto *first = reinterpret_cast<const std::uint8_t *>(chunk_.data());
        bytes_.insert(bytes_.end(), first, first + count);
        if (!cut) return S_OK;
    }
}

HRESULT Take(SQLHSTMT statement, const CommandWatchdog *watchdog, ErrorCollection &errors,
             std::unique_ptr<Snapshot> &out) {
    Fetcher fetcher(statement, watchdog, errors);
    std::vector<Column> columns;
    if (const HRESULT hr = fetcher.Describe(columns); Failed(hr)) return hr;
    auto rows = std::make_unique<Snapshot>(static_cast<std::int32_t>(columns.size()));
    const bool fixed = std::all_of(columns.begin(), columns.end(),
                                   [](const Column &column) { return IsFixedSize(column.type.kind); });
    const HRESULT hr = fixed ? fetcher.FetchBlocks(columns, *rows) : fetcher.FetchRows(columns, *rows);
    if (Failed(hr)) return hr;
    out = std::move(rows);
    return S_OK;
}

}  // namespace

HRESULT OpenSnapshot(void *statement, const CommandWatchdog *watchdog, ErrorCollection &errors,
                     RefPtr<Recordset> &out) noexcept {
    out.Reset();
    std::unique_ptr<Snapshot> rows;
    try {
        if (statement) {
            if (const HRESULT hr = Take(statement, watchdog, errors, rows); Failed(hr)) return hr;
        }
        out = MakeRef<SnapshotRecordset>(std::move(rows));
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(errors);
    }
    return S_OK;
}

}  // namespace tessorin::platform::odbc
