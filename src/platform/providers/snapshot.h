// The recordset the providers return: a static, read-only snapshot of the rows
// of one statement, taken whole when it opens, so that it needs nothing of the
// database while it is walked.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/ado/ado.h"

namespace tessorin::platform {

// Every value of every row, owned.
class Snapshot {
public:
    // RecordCount is a 32-bit count.
    static constexpr std::size_t kMaxRows =
        static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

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

    // Takes over `value` as the next cell, row after row. False when memory
    // ran out; `value` is then cleared.
    bool Append(VARIANT &value) noexcept;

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

}  // namespace tessorin::platform
