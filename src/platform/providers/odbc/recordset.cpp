// Fetching a result into the snapshot. Columns are bound, character, decimal
// and binary ones in a buffer for the most the driver declares, when that is
// known and within kMaxCellBytes; longer columns come through SQLGetData, in
// parts, and so does a bound value past its declared size (psqlodbc declares
// a varchar without a length as 255, SQLite keeps to no size), read again
// whole. Rows come in blocks where the driver reads a value of any row of a
// block again (psqlodbc), whose long columns are then bound in kMaxCellBytes
// too: its SQLSetPos costs as much as the row's values. Elsewhere a result
// that may need SQLGetData comes a row a fetch: MariaDB's driver and SQLite's,
// after SQLSetPos, give another row's value and lose the rows after it, and
// MariaDB's fails a fetch that would cut a character in two.
#include "platform/providers/odbc/recordset.h"

#include "platform/providers/odbc/odbc_api.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/providers/odbc/check.h"
#include "platform/providers/odbc/values.h"
#include "platform/providers/snapshot.h"

namespace tessorin::platform::odbc {
namespace {

// The most one bound value takes; a longer one is read again.
constexpr std::size_t kMaxCellBytes = 8192;
// What the buffers of one block take at most, and its most rows.
constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
constexpr SQLULEN kMaxBlockRows = 256;
// What one SQLGetData call may write: UTF-16 units (its NUL included) and bytes.
constexpr std::size_t kChunkUnits = 4096;
constexpr std::size_t kChunkBytes = 8192;
// Room for one value of any fixed-size kind.
constexpr std::size_t kFixedWords = 2;
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) <= kFixedWords * sizeof(std::uint64_t));

struct Column {
    ColumnType type;
    // For a kind without a fixed size: SQL_C_WCHAR or SQL_C_BINARY, and the
    // bytes of its buffer, 0 for a column that is not bound.
    FixedLayout layout;
    bool Bound() const noexcept { return layout.size != 0; }
};

// The buffer for a value of `kind` whose column the driver declares of
// `declared` characters, bytes or digits; 0 for one too long, or unknown
// (SQL_NO_TOTAL).
std::size_t BufferBytes(ValueKind kind, SQLLEN declared, bool narrow) noexcept {
    if (declared <= 0) return 0;
    const auto size = static_cast<std::size_t>(declared);
    std::size_t bytes = size;
    // A NUL after the units; a character may take two of them, a decimal's
    // sign and point come besides its digits.
    if (kind == ValueKind::Text) bytes = narrow ? 4 * size + 1 : (2 * size + 1) * sizeof(SQLWCHAR);
    if (kind == ValueKind::Decimal) bytes = (size + 3) * sizeof(SQLWCHAR);
    // Drivers declare a TIME without its sign or fraction.
    if (kind == ValueKind::Time) bytes = (size + 12) * sizeof(SQLWCHAR);
    return bytes <= kMaxCellBytes ? bytes : 0;
}

// Whether a bound value of `indicator` bytes lies whole in its buffer.
bool Fits(const FixedLayout &layout, SQLLEN indicator) noexcept {
    if (indicator < 0) return false;  // SQL_NO_TOTAL
    const std::size_t nul = layout.c_type == SQL_C_WCHAR  ? sizeof(SQLWCHAR)
                            : layout.c_type == SQL_C_CHAR ? 1
                                                          : 0;
    return static_cast<std::size_t>(indicator) + nul <= layout.size;
}

// Reads one result of a statement into a snapshot. Throws std::bad_alloc.
class Fetcher {
public:
    Fetcher(SQLHSTMT statement, bool narrow_texts, ErrorCollection &errors) noexcept
        : statement_(statement), narrow_texts_(narrow_texts), errors_(errors) {}

    HRESULT Describe(std::vector<Column> &columns);
    // Every row, in blocks of at most `most_rows`; in a block of more than one
    // row, SQLSetPos stands on a row before SQLGetData reads its values.
    HRESULT FetchBound(const std::vector<Column> &columns, SQLULEN most_rows, Snapshot &rows);
    // Every row, every value through SQLGetData.
    HRESULT FetchUnbound(const std::vector<Column> &columns, Snapshot &rows);

private:
    HRESULT Checked(SQLRETURN rc) noexcept { return Check(rc, HandleType::Statement, statement_, errors_); }
    HRESULT Attribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLLEN &value) noexcept;
    // The next rows; S_FALSE at the end of the result, whose cursor is closed
    // then: the driver's copy of the rows is no longer needed.
    HRESULT Fetch() noexcept;
    HRESULT RoomForRow(const Snapshot &rows) noexcept;
    HRESULT Stored(bool stored) noexcept { return stored ? S_OK : FailOutOfMemory(kOwnNative, errors_); }
    // A converted value into the snapshot; `converted` is the conversion's status.
    HRESULT Store(HRESULT converted, VARIANT &value, Snapshot &rows) noexcept;
    HRESULT StoreFixed(ColumnType type, const void *data, Snapshot &rows) noexcept;
    HRESULT StoreText(ValueKind kind, const SQLWCHAR *units, std::size_t count, Snapshot &rows);
    // The whole value of `column` in the current row, through SQLGetData.
    HRESULT StoreWhole(SQLUSMALLINT column, ColumnType type, Snapshot &rows);
    // The whole value of `column` in the current row, into text_ or bytes_.
    HRESULT ReadText(SQLUSMALLINT column, bool &is_null);
    // With `c_type` SQL_C_BINARY, or SQL_C_CHAR for a text read as UTF-8.
    HRESULT ReadBytes(SQLUSMALLINT column, bool &is_null, SQLSMALLINT c_type = SQL_C_BINARY);

    SQLHSTMT statement_;
    bool narrow_texts_;
    ErrorCollection &errors_;
    std::vector<SQLWCHAR> chunk_;
    std::vector<SQLWCHAR> text_;
    std::vector<std::uint8_t> bytes_;
};

HRESULT Fetcher::Attribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLLEN &value) noexcept {
    value = 0;
    return Checked(SQLColAttributeW(statement_, column, field, nullptr, 0, nullptr, &value));
}

HRESULT Fetcher::Describe(std::vector<Column> &columns) {
    SQLSMALLINT count = 0;
    if (const HRESULT hr = Checked(SQLNumResultCols(statement_, &count)); Failed(hr)) return hr;
    for (SQLUSMALLINT number = 1; number <= count; ++number) {
        // Field by field rather than SQLDescribeColW, for which psqlodbc looks
        // the table up in the catalog, a query of its own with a
        // statement_timeout of 0 set before it and ours after.
        SQLLEN value = 0;
        if (const HRESULT hr = Attribute(number, SQL_DESC_TYPE, value); Failed(hr)) return hr;
        // The low 16 bits: drivers may write no more, the type being an SQLSMALLINT.
        auto sql_type = static_cast<std::int16_t>(value);
        // A date's or an interval's verbose type leaves its kind to a subcode
        // that neither psqlodbc nor MariaDB's driver gives: the concise type,
        // which psqlodbc's catalog query answers, for these columns alone.
        if (sql_type == SQL_DATETIME || sql_type == SQL_INTERVAL) {
            if (const HRESULT hr = Attribute(number, SQL_DESC_CONCISE_TYPE, value); Failed(hr)) return hr;
            sql_type = static_cast<std::int16_t>(value);
        }
        ColumnType type = ColumnTypeOf(sql_type, false);
        if (IsIntegerKind(type.kind)) {
            if (const HRESULT hr = Attribute(number, SQL_DESC_UNSIGNED, value); Failed(hr)) return hr;
            type = ColumnTypeOf(sql_type, value == SQL_TRUE);
        }
        FixedLayout layout = LayoutOf(type);
        if (!IsFixedSize(type.kind)) {
            // Characters of text, bytes of binary data, digits of a decimal.
            const SQLUSMALLINT size = type.kind == ValueKind::Decimal ? SQL_DESC_PRECISION : SQL_DESC_LENGTH;
            if (const HRESULT hr = Attribute(number, size, value); Failed(hr)) return hr;
            const bool narrow = narrow_texts_ && type.kind == ValueKind::Text;
            layout = {static_cast<std::int16_t>(type.kind == ValueKind::Binary ? SQL_C_BINARY
                                                : narrow                       ? SQL_C_CHAR
                                                                               : SQL_C_WCHAR),
                      BufferBytes(type.kind, value, narrow)};
        }
        columns.push_back({type, layout});
    }
    return S_OK;
}

HRESULT Fetcher::Fetch() noexcept {
    const HRESULT hr = Checked(SQLFetch(statement_));
    // A close that fails changes nothing: the statement is freed soon after.
    if (hr == S_FALSE) SQLFreeStmt(statement_, SQL_CLOSE);
    return hr;
}

HRESULT Fetcher::RoomForRow(const Snapshot &rows) noexcept {
    if (rows.Rows() < Snapshot::kMaxRows) return S_OK;
    return Fail(kOwnNative, E_FAIL, u"The statement returns more rows than a recordset can count.", errors_);
}

HRESULT Fetcher::Store(HRESULT converted, VARIANT &value, Snapshot &rows) noexcept {
    if (Failed(converted)) {
        VariantClear(&value);
        return FailOutOfMemory(kOwnNative, errors_);
    }
    return Stored(rows.Append(value));
}

HRESULT Fetcher::StoreFixed(ColumnType type, const void *data, Snapshot &rows) noexcept {
    if (IsIntegerKind(type.kind) && !type.is_unsigned) {
        SQLBIGINT integer;
        std::memcpy(&integer, data, sizeof integer);
        // Beyond 32 bits the exact digits, which the snapshot writes itself.
        if (!std::in_range<std::int32_t>(integer)) return Stored(rows.AppendInt64Digits(integer));
    }
    VARIANT value;
    return Store(FixedValue(type, data, &value), value, rows);
}

HRESULT Fetcher::StoreText(ValueKind kind, const SQLWCHAR *units, std::size_t count, Snapshot &rows) {
    if (kind == ValueKind::Text)
        return Stored(rows.AppendText(reinterpret_cast<const char16_t *>(units), count));
    std::u16string text(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(units[i]);
    VARIANT value;
    return Store(TextValue(kind, text, &value), value, rows);
}

HRESULT Fetcher::StoreWhole(SQLUSMALLINT column, ColumnType type, Snapshot &rows) {
    bool is_null = false;
    if (type.kind == ValueKind::Binary) {
        if (const HRESULT hr = ReadBytes(column, is_null); Failed(hr)) return hr;
        return Stored(is_null ? rows.AppendNull() : rows.AppendBytes(bytes_.data(), bytes_.size()));
    }
    if (narrow_texts_ && type.kind == ValueKind::Text) {
        if (const HRESULT hr = ReadBytes(column, is_null, SQL_C_CHAR); Failed(hr)) return hr;
        return Stored(
            is_null ? rows.AppendNull()
                    : rows.AppendUtf8Text(bytes_.empty() ? "" : reinterpret_cast<const char *>(bytes_.data()),
                                          bytes_.size()));
    }
    if (const HRESULT hr = ReadText(column, is_null); Failed(hr)) return hr;
    return is_null ? Stored(rows.AppendNull()) : StoreText(type.kind, text_.data(), text_.size(), rows);
}

HRESULT Fetcher::FetchBound(const std::vector<Column> &columns, SQLULEN most_rows, Snapshot &rows) {
    std::size_t row_bytes = sizeof(SQLUSMALLINT);
    for (const Column &column : columns)
        if (column.Bound()) row_bytes += column.layout.size + sizeof(SQLLEN);
    SQLULEN block = std::clamp<SQLULEN>(kBlockBytes / row_bytes, 1, most_rows);
    if (block > 1) {
        // A driver without row arrays is read row by row; one may also settle
        // for fewer rows (SQLSTATE 01S02).
        if (Accepted(SQLSetStmtAttr(statement_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(block),
                                    0))) {
            if (const HRESULT hr =
                    Checked(SQLGetStmtAttr(statement_, SQL_ATTR_ROW_ARRAY_SIZE, &block, 0, nullptr));
                Failed(hr))
                return hr;
            block = std::clamp<SQLULEN>(block, 1, most_rows);
        } else {
            block = 1;
        }
    }

    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> statuses(block, SQL_ROW_NOROW);
    struct Bound {
        std::unique_ptr<std::uint64_t[]> data;  // `block` values side by side, aligned for any of them
        std::unique_ptr<SQLLEN[]> indicators;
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
        if (!columns[i].Bound()) continue;
        // Not cleared: only what the driver writes is read.
        bound[i].data = std::make_unique_for_overwrite<std::uint64_t[]>(
            (layout.size * block + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
        bound[i].indicators = std::make_unique_for_overwrite<SQLLEN[]>(block);
        if (const HRESULT hr = Checked(SQLBindCol(statement_, static_cast<SQLUSMALLINT>(i + 1), layout.c_type,
                                                  bound[i].data.get(), static_cast<SQLLEN>(layout.size),
                                                  bound[i].indicators.get()));
            Failed(hr))
            return hr;
    }

    for (;;) {
        fetched = 0;
        const HRESULT fetch = Fetch();
        if (Failed(fetch)) return fetch;
        if (fetch == S_FALSE) return S_OK;
        // A driver that reports success without rows would otherwise never end.
        if (fetched == 0) {
            SQLFreeStmt(statement_, SQL_CLOSE);
            return S_OK;
        }
        fetched = std::min(fetched, block);
        // SQLFetch succeeded with a warning; the row's own error is among its
        // records, which a later call would clear.
        if (std::any_of(statuses.begin(), statuses.begin() + static_cast<std::ptrdiff_t>(fetched),
                        [](SQLUSMALLINT status) { return status == SQL_ROW_ERROR; }))
            return Checked(SQL_ERROR);
        SQLULEN positioned = 0;  // the row of the block SQLSetPos stands on, from 1
        for (SQLULEN r = 0; r < fetched; ++r) {
            if (statuses[r] == SQL_ROW_NOROW) continue;
            if (const HRESULT hr = RoomForRow(rows); Failed(hr)) return hr;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const Column &column = columns[i];
                const SQLLEN indicator = column.Bound() ? bound[i].indicators[r] : 0;
                const auto *cell = column.Bound()
                                       ? reinterpret_cast<const unsigned char *>(bound[i].data.get()) +
                                             r * column.layout.size
                                       : nullptr;
                HRESULT hr = S_OK;
                if (!column.Bound() || (!IsFixedSize(column.type.kind) && indicator != SQL_NULL_DATA &&
                                        !Fits(column.layout, indicator))) {
                    if (block > 1 && positioned != r + 1) {
                        hr = Checked(SQLSetPos(statement_, r + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE));
                        if (Failed(hr)) return hr;
                        positioned = r + 1;
                    }
                    hr = StoreWhole(static_cast<SQLUSMALLINT>(i + 1), column.type, rows);
                } else if (indicator == SQL_NULL_DATA) {
                    hr = Stored(rows.AppendNull());
                } else if (IsFixedSize(column.type.kind)) {
                    hr = StoreFixed(column.type, cell, rows);
                } else if (column.type.kind == ValueKind::Binary) {
                    hr = Stored(rows.AppendBytes(cell, static_cast<std::size_t>(indicator)));
                } else if (column.layout.c_type == SQL_C_CHAR) {
                    hr = Stored(rows.AppendUtf8Text(reinterpret_cast<const char *>(cell),
                                                    static_cast<std::size_t>(indicator)));
                } else {
                    hr = StoreText(column.type.kind, reinterpret_cast<const SQLWCHAR *>(cell),
                                   static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR), rows);
                }
                if (Failed(hr)) return hr;
            }
        }
    }
}

HRESULT Fetcher::FetchUnbound(const std::vector<Column> &columns, Snapshot &rows) {
    for (;;) {
        const HRESULT fetch = Fetch();
        if (Failed(fetch)) return fetch;
        if (fetch == S_FALSE) return S_OK;
        if (const HRESULT hr = RoomForRow(rows); Failed(hr)) return hr;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto number = static_cast<SQLUSMALLINT>(i + 1);
            const Column &column = columns[i];
            HRESULT hr = S_OK;
            if (IsFixedSize(column.type.kind)) {
                std::uint64_t buffer[kFixedWords] = {};
                SQLLEN indicator = 0;
                hr = Checked(SQLGetData(statement_, number, column.layout.c_type, buffer,
                                        static_cast<SQLLEN>(sizeof buffer), &indicator));
                if (Failed(hr)) return hr;
                hr = hr == S_FALSE || indicator == SQL_NULL_DATA ? Stored(rows.AppendNull())
                                                                 : StoreFixed(column.type, buffer, rows);
            } else {
                hr = StoreWhole(number, column.type, rows);
            }
            if (Failed(hr)) return hr;
        }
    }
}

HRESULT Fetcher::ReadText(SQLUSMALLINT column, bool &is_null) {
    text_.clear();
    is_null = false;
    chunk_.resize(std::max(kChunkUnits, kChunkBytes / sizeof(SQLWCHAR)));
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
        text_.insert(text_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(units));
        if (!cut) return S_OK;
    }
}

HRESULT Fetcher::ReadBytes(SQLUSMALLINT column, bool &is_null, SQLSMALLINT c_type) {
    bytes_.clear();
    is_null = false;
    chunk_.resize(std::max(kChunkUnits, kChunkBytes / sizeof(SQLWCHAR)));
    // A text's part comes with a NUL after it.
    const std::size_t room = c_type == SQL_C_CHAR ? kChunkBytes - 1 : kChunkBytes;
    for (;;) {
        SQLLEN remaining = 0;
        const SQLRETURN rc = SQLGetData(statement_, column, c_type, chunk_.data(),
                                        static_cast<SQLLEN>(kChunkBytes), &remaining);
        const HRESULT hr = Checked(rc);
        if (Failed(hr)) return hr;
        if (hr == S_FALSE) return S_OK;
        if (remaining == SQL_NULL_DATA) {
            is_null = true;
            return S_OK;
        }
        const bool cut = rc == SQL_SUCCESS_WITH_INFO &&
                         (remaining == SQL_NO_TOTAL || remaining > static_cast<SQLLEN>(room));
        const std::size_t count =
            cut ? room : std::min(room, static_cast<std::size_t>(std::max<SQLLEN>(remaining, 0)));
        const auto *first = reinterpret_cast<const std::uint8_t *>(chunk_.data());
        bytes_.insert(bytes_.end(), first, first + count);
        if (!cut) return S_OK;
    }
}

// Fetches every row of `statement` into `snapshot`. Throws std::bad_alloc.
HRESULT Take(SQLHSTMT statement, GetDataReach reach, ErrorCollection &errors,
             std::unique_ptr<Snapshot> &snapshot) {
    Fetcher fetcher(statement, reach.narrow_texts, errors);
    std::vector<Column> columns;
    if (const HRESULT hr = fetcher.Describe(columns); Failed(hr)) return hr;
    snapshot = std::make_unique<Snapshot>(static_cast<std::int32_t>(columns.size()));
    Snapshot &rows = *snapshot;
    const bool fixed = std::all_of(columns.begin(), columns.end(),
                                   [](const Column &column) { return IsFixedSize(column.type.kind); });
    if (reach.block_rows)
        for (Column &column : columns)
            if (!column.Bound()) column.layout.size = kMaxCellBytes;
    // Without SQL_GD_ANY_COLUMN, no column read through SQLGetData may come
    // before a bound one.
    const auto first_unbound =
        std::find_if(columns.begin(), columns.end(), [](const Column &column) { return !column.Bound(); });
    const bool in_order =
        reach.any_column ||
        std::none_of(first_unbound, columns.end(), [](const Column &column) { return column.Bound(); });
    HRESULT hr;
    if (fixed || (reach.block_rows && in_order)) {
        hr = fetcher.FetchBound(columns, kMaxBlockRows, rows);
    } else if (reach.bound && in_order) {
        hr = fetcher.FetchBound(columns, 1, rows);
    } else {
        hr = fetcher.FetchUnbound(columns, rows);
    }
    return Failed(hr) ? hr : S_OK;
}

}  // namespace

HRESULT OpenSnapshot(void *statement, GetDataReach reach, ErrorCollection &errors,
                     RefPtr<Recordset> &out) noexcept {
    return OpenSnapshotRecordset(
        statement != nullptr,
        [&](std::unique_ptr<Snapshot> &rows) { return Take(statement, reach, errors, rows); }, kOwnNative,
        errors, out);
}

}  // namespace tessorin::platform::odbc
