// The recordset the provider returns: a static, read-only snapshot of the
// rows of one statement, taken whole when it opens.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ado.h"
#include "platform/error_collection.h"

namespace tessorin::platform::sqlite {

// Every value of every row, owned.
class Snapshot {
public:
    explicit Snapshot(std::int32_t columns) noexcept : columns_(columns) {}
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    ~Snapshot();

    std::int32_t Columns() const noexcept { return columns_; }
    std::size_t Rows() const noexcept {
        return columns_ ? cells_.size() / static_cast<std::size_t>(columns_) : 0;
    }
    const VARIANT &At(std::size_t row, std::int32_t column) const noexcept {
        return cells_[row * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column)];
    }

    // Steps `statement`, which has result columns, to its end. A failure is
    // reported through `errors` and leaves `out` empty.
    static HRESULT Take(sqlite3_stmt *statement, ErrorCollection &errors,
                        std::unique_ptr<Snapshot> &out) noexcept;

private:
    std::int32_t columns_;
    std::vector<VARIANT> cells_;  // row after row
};

class SnapshotRecordset final : public Recordset {
public:
    // Open over `rows`; closed without them, as for a statement that has no
    // result columns.
    explicit SnapshotRecordset(std::unique_ptr<Snapshot> rows) noexcept : rows_(std::move(rows)) {}

    // Recordsets open through their connection.
    HRESULT Open(const VARIANT &source, const VARIANT &active_connection, std::int32_t cursor_type,
                 std::int32_t lock_type, std::int32_t options) noexcept override;
    HRESULT get_State(std::int32_t *state) noexcept override;
    HRESULT Close() noexcept override;
    HRESULT get_RecordCount(std::int32_t *count) noexcept override;
    HRESULT MoveFirst() noexcept override;
    HRESULT MoveNext() noexcept override;
    HRESULT get_EOF(VARIANT_BOOL *eof) noexcept override;
    HRESULT get_Fields(RefPtr<Fields> &fields) noexcept override;

    // For its Fields and Field objects.
    HRESULT ColumnCount(std::int32_t *count) noexcept;
    HRESULT Value(std::int32_t column, VARIANT *value) noexcept;

private:
    std::unique_ptr<Snapshot> rows_;  // null when closed
    std::size_t position_ = 0;        // Rows() when past the last row
};

// The recordset for `statement`, stepped to its end; null `statement` (no
// statement had result columns) gives a closed one.
HRESULT OpenSnapshot(sqlite3_stmt *statement, ErrorCollection &errors, RefPtr<Recordset> &out) noexcept;

}  // namespace tessorin::platform::sqlite
