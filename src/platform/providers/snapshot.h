// The recordset the providers return: a static, read-only snapshot of the rows
// of one statement, taken whole when it opens, so that it needs nothing of the
// database while it is walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "platform/ado/ado.h"
#include "platform/ado/error_collection.h"
#include "platform/providers/failure.h"

namespace tessorin::platform {

// Where a lent value that is not kept as it reads is written, laid out as a
// BSTR (the byte length, then the units and a NUL): the digits of a 64-bit
// integer, or a short text kept one byte a unit.
struct LendBuffer {
    static constexpr std::size_t kUnits = 256;
    std::uint32_t bytes;
    char16_t units[kUnits + 1];
};

// Every value of every row, compact: a cell is eight bytes and a one-byte tag,
// numbers stay numbers, and texts (in BSTR layout), byte arrays and decimals
// lie in an arena of the snapshot's own, so that a cell lends its value
// without a copy. A short text whose units all fit in a byte is kept at a
// byte a unit, half the room, and widened into a LendBuffer when lent. Cells
// and arena grow in chunks that never move.
class Snapshot {
    struct CellChunk;
    struct ArenaChunk;
    struct Boxed;
    union Cell;

public:
    // RecordCount is a 32-bit count.
    static constexpr std::size_t kMaxRows =
        static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

    explicit Snapshot(std::int32_t columns) noexcept : columns_(columns) {}
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;
    ~Snapshot();

    std::int32_t Columns() const noexcept { return columns_; }
    // Whole rows only.
    std::size_t Rows() const noexcept { return rows_; }

    // The builders add the next cell, row after row. Each returns false when
    // memory ran out; the cell is then not added.
    //
    // Takes over `value`, which is left VT_EMPTY either way.
    bool Append(VARIANT &value) noexcept;
    bool AppendNull() noexcept;
    bool AppendInt32(std::int32_t value) noexcept;
    // Reads back as VT_BSTR of the exact digits, which no double could keep.
    bool AppendInt64Digits(std::int64_t value) noexcept;
    bool AppendDouble(double value) noexcept;
    bool AppendDate(double value) noexcept;
    // The date `calendar` names (a date IsCalendarTime takes) with `second_fraction` of a second
    // more. Whole seconds are kept as calendar fields, whose text needs no arithmetic; either way it
    // reads back as VT_DATE of SystemTimeToVariantTime and WithSecondFraction.
    bool AppendDate(const SYSTEMTIME &calendar, double second_fraction) noexcept;
    bool AppendBool(bool value) noexcept;
    // Converted to UTF-16 as FromUtf8 reads it: an ill-formed sequence becomes
    // U+FFFD. NULs are kept.
    bool AppendUtf8Text(const char *text, std::size_t bytes) noexcept;
    bool AppendText(const char16_t *text, std::size_t units) noexcept;
    bool AppendBytes(const void *bytes, std::size_t count) noexcept;

    // The cells of one row, as a walk stands on it.
    class Row {
    private:
        friend class Snapshot;
        const CellChunk *chunk_ = nullptr;
        std::size_t index_ = 0;  // in the chunk
        const Cell *cells_ = nullptr;
        const std::uint8_t *tags_ = nullptr;
    };
    // Valid while Rows() is more than the rows walked.
    Row FirstRow() const noexcept;
    void NextRow(Row &row) const noexcept;

    // The value of `column` in `row`, borrowed: a text or byte array points
    // into the snapshot, a wide integer's digits and a short text kept at a
    // byte a unit are written into `buffer`.
    static VARIANT Lend(const Row &row, std::int32_t column, LendBuffer &buffer) noexcept;
    // A copy the caller owns; E_OUTOFMEMORY leaves `out` VT_EMPTY.
    static HRESULT Copy(const Row &row, std::int32_t column, VARIANT *out) noexcept;

    // The same into `value`, for the snapshot's fields to inline.
    static void LendInto(const Row &row, std::int32_t column, LendBuffer &buffer, VARIANT &value) noexcept;

    // The text a field read shows of the value, written into `text`; Unread for the values it leaves
    // to the full read (see HeldRows).
    static HeldRows::Read Render(const Row &row, std::int32_t column, char16_t *text, std::size_t units,
                                 char16_t separator) noexcept;

private:
    // Room for the next cell, a chunk added when the last is full; null when
    // memory ran out.
    Cell *NextCell() noexcept;
    [[gnu::noinline]] Cell *AddChunk() noexcept;
    void Commit(std::uint8_t tag) noexcept;
    bool AppendScalar(std::uint8_t tag, const void *payload) noexcept;
    // Room for a text of `count` units of a byte each, committed to `cell`;
    // the caller writes the bytes. Null when memory ran out.
    unsigned char *AppendNarrow(std::size_t count, Cell *cell) noexcept;
    // `bytes` from the arena at `align` (4 or 8); null when memory ran out.
    void *Allocate(std::size_t bytes, std::size_t align) noexcept;
    // Where a text of up to `units` units would lie; `Finish` writes its
    // length and NUL and gives back what it did not use.
    char16_t *StartText(std::size_t units) noexcept;
    void Finish(char16_t *text, std::size_t units) noexcept;

    std::int32_t columns_;
    std::size_t rows_ = 0;
    std::int32_t row_cells_ = 0;  // of the row being added
    CellChunk *first_ = nullptr;
    CellChunk *last_ = nullptr;
    Cell *next_cell_ = nullptr;  // in last_, with its tag
    std::uint8_t *next_tag_ = nullptr;
    std::size_t cells_left_ = 0;   // in last_
    ArenaChunk *arena_ = nullptr;  // newest first
    char *free_ = nullptr;         // the unused part of the arena's newest chunk
    char *end_ = nullptr;
    std::size_t next_arena_bytes_ = 0;
    Boxed *boxed_ = nullptr;  // the VARIANTs the snapshot owns
    // The first chunks of cells and arena, where a small result fits whole.
    alignas(8) char first_cells_[288];
    alignas(8) char first_arena_[264];
};

struct SnapshotWalk;

class SnapshotRecordset final : public Recordset {
public:
    // Open over `rows`, with one Fields object and one Field per column (made when first asked for);
    // closed without them, as for a statement that has no result columns.
    // Throws std::bad_alloc.
    explicit SnapshotRecordset(std::unique_ptr<Snapshot> rows);
    ~SnapshotRecordset() override;
    // The same into `out`, as every provider hands its rows over: memory running out is a
    // failure the provider finds itself, reported into `errors`.
    static HRESULT Make(std::unique_ptr<Snapshot> rows, OwnNative own_native, ErrorCollection &errors,
                        RefPtr<Recordset> &out) noexcept;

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
    HeldRows *Held() noexcept override;

private:
    // Shared with the Fields and Field objects, which may outlive the recordset.
    std::shared_ptr<SnapshotWalk> walk_;
    RefPtr<Fields> fields_;
};

// The last step of a provider's OpenSnapshot: `out` over the rows `take` puts into its
// std::unique_ptr<Snapshot>&, or closed without calling it when nothing has result columns.
// A failure of `take` is its own; memory running out in it (std::bad_alloc) is the provider's.
template <class Take>
HRESULT OpenSnapshotRecordset(bool has_columns, Take &&take, OwnNative own_native, ErrorCollection &errors,
                              RefPtr<Recordset> &out) noexcept {
    out.Reset();
    std::unique_ptr<Snapshot> rows;
    try {
        if (has_columns) {
            if (const HRESULT hr = take(rows); Failed(hr)) return hr;
        }
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(own_native, errors);
    }
    return SnapshotRecordset::Make(std::move(rows), own_native, errors, out);
}

}  // namespace tessorin::platform
