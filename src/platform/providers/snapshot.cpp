#include "platform/providers/snapshot.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/ado/object_state.h"
#include "platform/com/error_info.h"
#include "platform/text/digits.h"
#include "platform/text/text_writer.h"
#include "platform/text/utf8.h"

namespace tessorin::platform {
namespace {

// A cell's tag. Below 32 it is the VARTYPE of a value that lies whole in the cell.
enum : std::uint8_t {
    kText = VT_BSTR,        // a BSTR in the arena, or null
    kDecimal = VT_DECIMAL,  // a DECIMAL in the arena
    kBytes = 0x80,          // a SAFEARRAY of bytes in the arena
    kDigits = 0x81,         // an integer that reads as VT_BSTR of its digits
    kBoxed = 0x82,          // a VARIANT in the arena that owns what it holds
    kNarrow = 0x83,         // a text of units below 256, a byte each: reads as VT_BSTR
    kCalendar = 0x84,       // a date's calendar fields, to the second: reads as VT_DATE
};

// A calendar's fields in one integer, the second in the lowest bits.
struct PackedCalendar {
    static std::int64_t Pack(const SYSTEMTIME &t) noexcept {
        return std::int64_t{t.wYear} << 26 | std::int64_t{t.wMonth} << 22 | std::int64_t{t.wDay} << 17 |
               std::int64_t{t.wHour} << 12 | std::int64_t{t.wMinute} << 6 | std::int64_t{t.wSecond};
    }
    static unsigned Year(std::int64_t p) noexcept { return static_cast<unsigned>(p >> 26) & 0x3FFF; }
    static unsigned Month(std::int64_t p) noexcept { return static_cast<unsigned>(p >> 22) & 0xF; }
    static unsigned Day(std::int64_t p) noexcept { return static_cast<unsigned>(p >> 17) & 0x1F; }
    static unsigned Hour(std::int64_t p) noexcept { return static_cast<unsigned>(p >> 12) & 0x1F; }
    static unsigned Minute(std::int64_t p) noexcept { return static_cast<unsigned>(p >> 6) & 0x3F; }
    static unsigned Second(std::int64_t p) noexcept { return static_cast<unsigned>(p) & 0x3F; }
};

// Out of line: the date's double is made only for a read of the VARIANT.
[[gnu::noinline]] double CalendarDate(std::int64_t packed) noexcept {
    SYSTEMTIME t{};
    t.wYear = static_cast<std::uint16_t>(PackedCalendar::Year(packed));
    t.wMonth = static_cast<std::uint16_t>(PackedCalendar::Month(packed));
    t.wDay = static_cast<std::uint16_t>(PackedCalendar::Day(packed));
    t.wHour = static_cast<std::uint16_t>(PackedCalendar::Hour(packed));
    t.wMinute = static_cast<std::uint16_t>(PackedCalendar::Minute(packed));
    t.wSecond = static_cast<std::uint16_t>(PackedCalendar::Second(packed));
    double date = 0;
    SystemTimeToVariantTime(&t, &date);
    return date;
}

bool LiesInCell(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_ERROR:
        case VT_BOOL:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

// The first chunk is small for the many small results; later ones double up
// to the largest, and a block larger than half of that has a chunk of its own.
constexpr std::size_t kFirstChunkBytes = 256;
constexpr std::size_t kLargestChunkBytes = 256 * 1024;
constexpr std::size_t kOwnChunkBytes = kLargestChunkBytes / 2;
// As SysAllocStringLen allows.
constexpr std::size_t kMaxTextBytes = 0x7FFFFFF0u;
// A text of up to this many UTF-8 bytes is converted where its longest
// conversion would fit, in the arena's newest chunk.
constexpr std::size_t kDirectUtf8Bytes = (kOwnChunkBytes - 8) / 2;

constexpr std::size_t RoundUp(std::size_t n, std::size_t align) noexcept {
    return (n + align - 1) & ~(align - 1);
}

// A text's block: the byte length, the text, a NUL unit (three zero bytes for
// an odd length, as SysAllocStringByteLen leaves), to a multiple of four.
constexpr std::size_t TextBlockBytes(std::size_t text_bytes) noexcept {
    return RoundUp(sizeof(std::uint32_t) + text_bytes + 3, 4);
}

// Out of line, so that the field read of the common cells stays small.
[[gnu::noinline]] BSTR WriteDigits(std::int64_t value, LendBuffer &buffer) noexcept {
    buffer.bytes = static_cast<std::uint32_t>(platform::WriteInteger(buffer.units, value) * sizeof(char16_t));
    return buffer.units;
}
static_assert(LendBuffer::kUnits >= platform::kLongestInteger);
static_assert(offsetof(LendBuffer, units) == sizeof(std::uint32_t), "a BSTR's units follow its length");

// A narrow text's block: the count, the bytes and a NUL, to a multiple of four.
constexpr std::size_t NarrowBlockBytes(std::size_t count) noexcept {
    return RoundUp(sizeof(std::uint32_t) + count + 1, 4);
}

// Each byte of a narrow block becomes the unit of the same value at `out`, a NUL after them;
// returns the count.
std::uint32_t WidenInto(const void *block, char16_t *out) noexcept {
    std::uint32_t count;
    std::memcpy(&count, block, sizeof count);
    const auto *in = static_cast<const unsigned char *>(block) + sizeof count;
    std::size_t i = 0;
#if defined(__SSE2__)
    if (count >= 16) {
        auto widen = [&](std::size_t at) {
            utf8::WidenSixteen(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at)), out + at);
        };
        for (; count - i > 16; i += 16) widen(i);
        // The last sixteen, over part of what the loop wrote.
        widen(count - 16);
        i = count;
    }
#endif
    for (; i < count; ++i) out[i] = in[i];
    out[count] = 0;
    return count;
}

[[gnu::noinline]] BSTR Widen(const void *block, LendBuffer &buffer) noexcept {
    buffer.bytes = WidenInto(block, buffer.units) * static_cast<std::uint32_t>(sizeof(char16_t));
    return buffer.units;
}

}  // namespace

union Snapshot::Cell {
    std::int64_t integer;
    const void *pointer;
    unsigned char bytes[8];
};

// A VARIANT the snapshot owns, chained so that the snapshot can clear them all.
struct Snapshot::Boxed {
    Boxed *next;
    VARIANT value;
};

// Room for `rows` rows: their cells, then their tags.
struct Snapshot::CellChunk {
    CellChunk *next;
    std::size_t rows;
    Cell *cells;
    std::uint8_t *tags;
};

struct alignas(8) Snapshot::ArenaChunk {
    ArenaChunk *next;
};

Snapshot::~Snapshot() {
    for (Boxed *box = boxed_; box; box = box->next) VariantClear(&box->value);
    while (first_) {
        CellChunk *chunk = std::exchange(first_, first_->next);
        if (static_cast<void *>(chunk) != first_cells_) std::free(chunk);
    }
    while (arena_) {
        ArenaChunk *chunk = std::exchange(arena_, arena_->next);
        if (static_cast<void *>(chunk) != first_arena_) std::free(chunk);
    }
}

Snapshot::Cell *Snapshot::AddChunk() noexcept {
    if (columns_ <= 0) return nullptr;
    static_assert(sizeof(Cell) == 8);
    const auto columns = static_cast<std::size_t>(columns_);
    constexpr std::size_t kHeader = RoundUp(sizeof(CellChunk), alignof(Cell));
    constexpr std::size_t kCellBytes = sizeof(Cell) + 1;
    // A row too wide for the address space cannot be held.
    if (columns > (static_cast<std::size_t>(-1) - kHeader - kLargestChunkBytes) / kCellBytes) return nullptr;
    const std::size_t row_bytes = columns * kCellBytes;
    const std::size_t most = std::max<std::size_t>(1, kLargestChunkBytes / row_bytes);
    const std::size_t rows =
        last_ ? std::min(most, last_->rows * 2) : std::max<std::size_t>(1, kFirstChunkBytes / row_bytes);
    static_assert(sizeof first_cells_ >= kHeader + kFirstChunkBytes, "a first chunk of narrow rows fits");
    const std::size_t bytes = kHeader + rows * row_bytes;
    // The first chunk of a small result lies in the snapshot itself.
    auto *block =
        !last_ && bytes <= sizeof first_cells_ ? first_cells_ : static_cast<char *>(std::malloc(bytes));
    if (!block) return nullptr;
    auto *chunk = reinterpret_cast<CellChunk *>(block);
    chunk->next = nullptr;
    chunk->rows = rows;
    chunk->cells = reinterpret_cast<Cell *>(block + kHeader);
    chunk->tags = reinterpret_cast<std::uint8_t *>(chunk->cells + rows * columns);
    (last_ ? last_->next : first_) = chunk;
    last_ = chunk;
    next_cell_ = chunk->cells;
    next_tag_ = chunk->tags;
    cells_left_ = rows * columns;
    return next_cell_;
}

// A chunk holds whole rows, so one runs out only where a row starts.
inline Snapshot::Cell *Snapshot::NextCell() noexcept {
    return cells_left_ != 0 ? next_cell_ : AddChunk();
}

inline void Snapshot::Commit(std::uint8_t tag) noexcept {
    *next_tag_++ = tag;
    ++next_cell_;
    --cells_left_;
    if (++row_cells_ == columns_) {
        row_cells_ = 0;
        ++rows_;
    }
}

void *Snapshot::Allocate(std::size_t bytes, std::size_t align) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(free_);
    const std::size_t skip = RoundUp(at, align) - at;
    if (free_ && skip <= static_cast<std::size_t>(end_ - free_) &&
        bytes <= static_cast<std::size_t>(end_ - free_) - skip) {
        char *block = free_ + skip;
        free_ = block + bytes;
        return block;
    }
    constexpr std::size_t kHeader = sizeof(ArenaChunk);
    const bool own = bytes > kOwnChunkBytes;
    const std::size_t room = own ? bytes : std::max(bytes, std::max(next_arena_bytes_, kFirstChunkBytes));
    if (room > static_cast<std::size_t>(-1) - kHeader) return nullptr;
    static_assert(sizeof first_arena_ >= kHeader + kFirstChunkBytes, "a first chunk fits");
    auto *chunk = !arena_ && !own && kHeader + room <= sizeof first_arena_
                      ? reinterpret_cast<ArenaChunk *>(first_arena_)
                      : static_cast<ArenaChunk *>(std::malloc(kHeader + room));
    if (!chunk) return nullptr;
    char *data = reinterpret_cast<char *>(chunk) + kHeader;
    if (own && arena_) {
        // The newest chunk keeps serving the small blocks.
        chunk->next = arena_->next;
        arena_->next = chunk;
        return data;
    }
    chunk->next = arena_;
    arena_ = chunk;
    free_ = data + bytes;
    end_ = data + room;
    if (!own) next_arena_bytes_ = std::min(room * 2, kLargestChunkBytes);
    return data;
}

bool Snapshot::AppendScalar(std::uint8_t tag, const void *payload) noexcept {
    Cell *cell = NextCell();
    if (!cell) return false;
    std::memcpy(cell->bytes, payload, sizeof cell->bytes);
    Commit(tag);
    return true;
}

bool Snapshot::AppendNull() noexcept {
    const std::int64_t none = 0;
    return AppendScalar(VT_NULL, &none);
}

// A value of fewer bytes lies at the start of the cell, as in a VARIANT's union.
template <class Value>
std::int64_t CellBits(Value value) noexcept {
    std::int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

bool Snapshot::AppendInt32(std::int32_t value) noexcept {
    const std::int64_t bits = CellBits(value);
    return AppendScalar(VT_I4, &bits);
}

bool Snapshot::AppendInt64Digits(std::int64_t value) noexcept {
    return AppendScalar(kDigits, &value);
}

bool Snapshot::AppendDouble(double value) noexcept {
    return AppendScalar(VT_R8, &value);
}

bool Snapshot::AppendDate(double value) noexcept {
    return AppendScalar(VT_DATE, &value);
}

bool Snapshot::AppendDate(const SYSTEMTIME &calendar, double second_fraction) noexcept {
    if (second_fraction == 0) {
        const std::int64_t packed = PackedCalendar::Pack(calendar);
        return AppendScalar(kCalendar, &packed);
    }
    double date = 0;
    SystemTimeToVariantTime(&calendar, &date);
    return AppendDate(WithSecondFraction(date, second_fraction));
}

bool Snapshot::AppendBool(bool value) noexcept {
    const std::int64_t bits = CellBits(value ? VARIANT_TRUE : VARIANT_FALSE);
    return AppendScalar(VT_BOOL, &bits);
}

namespace {

// Writes the length and the NULs of a text block; returns its BSTR.
BSTR FinishText(char *block, std::size_t text_bytes) noexcept {
    const auto length = static_cast<std::uint32_t>(text_bytes);
    std::memcpy(block, &length, sizeof length);
    char *text = block + sizeof length;
    std::memset(text + text_bytes, 0, TextBlockBytes(text_bytes) - sizeof length - text_bytes);
    return reinterpret_cast<BSTR>(text);
}

}  // namespace

unsigned char *Snapshot::AppendNarrow(std::size_t count, Cell *cell) noexcept {
    auto *block = static_cast<unsigned char *>(Allocate(NarrowBlockBytes(count), 4));
    if (!block) return nullptr;
    const auto stored = static_cast<std::uint32_t>(count);
    std::memcpy(block, &stored, sizeof stored);
    // The NUL and the padding after it all lie in the block's last four bytes, which the text
    // written after this never reaches past its end.
    const std::uint32_t zero = 0;
    std::memcpy(block + NarrowBlockBytes(count) - sizeof zero, &zero, sizeof zero);
    cell->pointer = block;
    Commit(kNarrow);
    return block + sizeof stored;
}

bool Snapshot::AppendText(const char16_t *text, std::size_t units) noexcept {
    Cell *cell = NextCell();
    if (!cell || units > kMaxTextBytes / 2) return false;
    if (units <= LendBuffer::kUnits &&
        std::all_of(text, text + units, [](char16_t u) { return u < 0x100; })) {
        unsigned char *narrow = AppendNarrow(units, cell);
        if (!narrow) return false;
        for (std::size_t i = 0; i < units; ++i) narrow[i] = static_cast<unsigned char>(text[i]);
        return true;
    }
    auto *block = static_cast<char *>(Allocate(TextBlockBytes(units * 2), 4));
    if (!block) return false;
    if (units) std::memcpy(block + sizeof(std::uint32_t), text, units * 2);
    cell->pointer = FinishText(block, units * 2);
    Commit(kText);
    return true;
}

bool Snapshot::AppendUtf8Text(const char *text, std::size_t bytes) noexcept {
    Cell *cell = NextCell();
    if (!cell) return false;
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    if (bytes <= LendBuffer::kUnits && utf8::IsAscii(in, bytes)) {
        unsigned char *narrow = AppendNarrow(bytes, cell);
        if (narrow) std::memcpy(narrow, in, bytes);
        return narrow != nullptr;
    }
    char *block;
    std::size_t units;
    if (bytes <= kDirectUtf8Bytes) {
        // Never more units than bytes: convert in place, then give back the rest.
        const std::size_t reserved = TextBlockBytes(bytes * 2);
        block = static_cast<char *>(Allocate(reserved, 4));
        if (!block) return false;
        units = utf8::Decode<true>(in, bytes, reinterpret_cast<char16_t *>(block + sizeof(std::uint32_t)));
        // The block came from the newest chunk and ends where its free part starts.
        free_ = block + TextBlockBytes(units * 2);
    } else {
        units = utf8::Decode<false>(in, bytes, nullptr);
        if (units > kMaxTextBytes / 2) return false;
        block = static_cast<char *>(Allocate(TextBlockBytes(units * 2), 4));
        if (!block) return false;
        utf8::Decode<true>(in, bytes, reinterpret_cast<char16_t *>(block + sizeof(std::uint32_t)));
    }
    cell->pointer = FinishText(block, units * 2);
    Commit(kText);
    return true;
}

bool Snapshot::AppendBytes(const void *bytes, std::size_t count) noexcept {
    Cell *cell = NextCell();
    if (!cell || count > kMaxTextBytes) return false;
    auto *array = static_cast<SAFEARRAY *>(Allocate(sizeof(SAFEARRAY) + count, alignof(SAFEARRAY)));
    if (!array) return false;
    array->elementCount = static_cast<std::uint32_t>(count);
    array->data = reinterpret_cast<std::uint8_t *>(array + 1);
    if (count) std::memcpy(array->data, bytes, count);
    cell->pointer = array;
    Commit(kBytes);
    return true;
}

bool Snapshot::Append(VARIANT &value) noexcept {
    VARIANT taken = value;
    VariantInit(&value);
    bool stored = false;
    bool keeps_taken = false;
    if (LiesInCell(taken.vt)) {
        stored = AppendScalar(static_cast<std::uint8_t>(taken.vt), &taken.llVal);
    } else if (taken.vt == VT_BSTR && !taken.bstrVal) {
        stored = AppendScalar(kText, &taken.llVal);
    } else if (taken.vt == VT_BSTR) {
        // By bytes: a BSTR may hold an odd number of them.
        const std::uint32_t length = SysStringByteLen(taken.bstrVal);
        Cell *cell = NextCell();
        auto *block = cell ? static_cast<char *>(Allocate(TextBlockBytes(length), 4)) : nullptr;
        if (block) {
            std::memcpy(block + sizeof length, taken.bstrVal, length);
            cell->pointer = FinishText(block, length);
            Commit(kText);
            stored = true;
        }
    } else if (taken.vt == (VT_ARRAY | VT_UI1) && taken.parray) {
        stored = AppendBytes(taken.parray->data, taken.parray->elementCount);
    } else if (taken.vt == VT_DECIMAL) {
        Cell *cell = NextCell();
        auto *decimal = cell ? static_cast<DECIMAL *>(Allocate(sizeof(DECIMAL), alignof(DECIMAL))) : nullptr;
        if (decimal) {
            *decimal = taken.decVal;
            cell->pointer = decimal;
            Commit(kDecimal);
            stored = true;
        }
    } else {
        Cell *cell = NextCell();
        auto *box = cell ? static_cast<Boxed *>(Allocate(sizeof(Boxed), alignof(Boxed))) : nullptr;
        if (box) {
            box->value = taken;
            box->next = boxed_;
            boxed_ = box;
            cell->pointer = &box->value;
            Commit(kBoxed);
            stored = keeps_taken = true;
        }
    }
    if (!keeps_taken) VariantClear(&taken);
    return stored;
}

Snapshot::Row Snapshot::FirstRow() const noexcept {
    Row row;
    row.chunk_ = first_;
    if (first_) {
        row.cells_ = first_->cells;
        row.tags_ = first_->tags;
    }
    return row;
}

void Snapshot::NextRow(Row &row) const noexcept {
    if (!row.chunk_) return;
    if (++row.index_ == row.chunk_->rows) {
        row.chunk_ = row.chunk_->next;
        row.index_ = 0;
        if (!row.chunk_) return;
        row.cells_ = row.chunk_->cells;
        row.tags_ = row.chunk_->tags;
        return;
    }
    row.cells_ += columns_;
    row.tags_ += columns_;
}

// Inlined into the field read, which runs it for every value.
[[gnu::always_inline]] inline void Snapshot::LendInto(const Row &row, std::int32_t column, LendBuffer &buffer,
                                                      VARIANT &v) noexcept {
    const Cell &cell = row.cells_[column];
    switch (const std::uint8_t tag = row.tags_[column]) {
        case kText:
            v.vt = VT_BSTR;
            v.bstrVal = static_cast<BSTR>(const_cast<void *>(cell.pointer));
            return;
        case kDigits:
            v.vt = VT_BSTR;
            v.bstrVal = WriteDigits(cell.integer, buffer);
            return;
        case kNarrow:
            v.vt = VT_BSTR;
            v.bstrVal = Widen(cell.pointer, buffer);
            return;
        case kBytes:
            v.vt = VT_ARRAY | VT_UI1;
            v.parray = static_cast<SAFEARRAY *>(const_cast<void *>(cell.pointer));
            return;
        case kDecimal:
            v.vt = VT_DECIMAL;
            v.decVal = *static_cast<const DECIMAL *>(cell.pointer);
            return;
        case kBoxed:
            v = *static_cast<const VARIANT *>(cell.pointer);
            return;
        case kCalendar:
            v.vt = VT_DATE;
            v.date = CalendarDate(cell.integer);
            return;
        default:
            v.vt = tag;
            std::memcpy(&v.llVal, cell.bytes, sizeof cell.bytes);
            return;
    }
}

HeldRows::Read Snapshot::Render(const Row &row, std::int32_t column, char16_t *text, std::size_t units,
                                char16_t separator) noexcept {
    using Read = HeldRows::Read;
    const Cell &cell = row.cells_[column];
    // Every case writes at most this much, but a long text, which is cut to fit.
    if (units < 2 * LendBuffer::kUnits) return Read::Unread;
    switch (row.tags_[column]) {
        case VT_I4: {
            std::int32_t value;
            std::memcpy(&value, cell.bytes, sizeof value);
            WriteInteger(text, value);
            return Read::Written;
        }
        case kDigits:
            WriteInteger(text, cell.integer);
            return Read::Written;
        case VT_R8: {
            double value;
            std::memcpy(&value, cell.bytes, sizeof value);
            TextWriter(text, units).Fixed(value, separator);
            return Read::Written;
        }
        case kNarrow:
            WidenInto(cell.pointer, text);
            return Read::Written;
        case kText:
            if (!cell.pointer) return Read::Unread;
            // Up to its first NUL, as any BSTR.
            TextWriter(text, units)
                .Text(static_cast<const char16_t *>(cell.pointer),
                      std::size_t{SysStringLen(static_cast<BSTR>(const_cast<void *>(cell.pointer)))} + 1);
            return Read::Written;
        case kCalendar: {
            const std::int64_t p = cell.integer;
            PutDateText(text, PackedCalendar::Year(p), PackedCalendar::Month(p), PackedCalendar::Day(p),
                        PackedCalendar::Hour(p), PackedCalendar::Minute(p), PackedCalendar::Second(p));
            text[kDateTextUnits] = 0;
            return Read::Written;
        }
        case VT_DATE: {
            double value;
            std::memcpy(&value, cell.bytes, sizeof value);
            SYSTEMTIME t{};
            // Outside the calendar the full read says why.
            if (!VariantTimeToSystemTime(value, &t)) return Read::Unread;
            PutDateText(text, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
            text[kDateTextUnits] = 0;
            return Read::Written;
        }
        case VT_I2: {
            std::int16_t value;
            std::memcpy(&value, cell.bytes, sizeof value);
            WriteInteger(text, value);
            return Read::Written;
        }
        case VT_BOOL: {
            VARIANT_BOOL value;
            std::memcpy(&value, cell.bytes, sizeof value);
            text[0] = value ? u'1' : u'0';
            text[1] = 0;
            return Read::Written;
        }
        case VT_NULL:
        case VT_EMPTY:
            return Read::Null;
        default:
            return Read::Unread;
    }
}

VARIANT Snapshot::Lend(const Row &row, std::int32_t column, LendBuffer &buffer) noexcept {
    VARIANT value{};
    LendInto(row, column, buffer, value);
    return value;
}

HRESULT Snapshot::Copy(const Row &row, std::int32_t column, VARIANT *out) noexcept {
    VariantInit(out);
    LendBuffer buffer;
    const VARIANT lent = Lend(row, column, buffer);
    return VariantCopy(out, &lent);
}

// What a recordset shares with its Fields and Field objects, which may
// outlive it: the rows and where the recordset stands.
struct SnapshotWalk final : HeldRows {
    std::unique_ptr<Snapshot> rows;  // null when closed
    std::size_t position = 0;        // Rows() when past the last row
    Snapshot::Row row;               // at `position` while that is a row

    HRESULT Current(std::int32_t column) const noexcept {
        if (!rows) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
        if (position >= rows->Rows()) return FailWith(ADO_E_NO_CURRENT_RECORD, kNoRowText);
        if (column < 0 || column >= rows->Columns())
            return FailWith(ADO_E_ITEM_NOT_FOUND, u"No field at that position.");
        return S_OK;
    }

    Read Render(std::int32_t column, char16_t *text, std::size_t units,
                char16_t separator) const noexcept override {
        if (!rows || position >= rows->Rows() ||
            static_cast<std::uint32_t>(column) >= static_cast<std::uint32_t>(rows->Columns()))
            return Read::Unread;
        return Snapshot::Render(row, column, text, units, separator);
    }

    std::int32_t Columns() const noexcept override { return rows ? rows->Columns() : 0; }

    Move Next() noexcept override {
        if (!rows || position >= rows->Rows()) return Move::Unread;
        if (++position == rows->Rows()) return Move::PastLast;
        rows->NextRow(row);
        return Move::OnRow;
    }
};

namespace {

class SnapshotField final : public Field {
public:
    SnapshotField(std::shared_ptr<SnapshotWalk> walk, std::int32_t column) noexcept
        : walk_(std::move(walk)), column_(column) {
        VariantInit(&lent_);
    }
    HRESULT get_Value(VARIANT *value) noexcept override {
        if (!value) return E_POINTER;
        // An out parameter: whatever it held is not ours to free.
        VariantInit(value);
        if (const HRESULT hr = walk_->Current(column_); Failed(hr)) return hr;
        if (Failed(Snapshot::Copy(walk_->row, column_, value)))
            return FailWith(E_OUTOFMEMORY, u"Out of memory.");
        return S_OK;
    }
    HRESULT ViewValue(const VARIANT **value) noexcept override {
        if (!value) return E_POINTER;
        // The column was checked when the field was made, and columns never change.
        const SnapshotWalk &walk = *walk_;
        if (!walk.rows || walk.position >= walk.rows->Rows()) {
            *value = nullptr;
            return walk.Current(column_);
        }
        Snapshot::LendInto(walk.row, column_, buffer_, lent_);
        *value = &lent_;
        return S_OK;
    }

private:
    std::shared_ptr<SnapshotWalk> walk_;
    std::int32_t column_;
    VARIANT lent_;  // borrows from the rows or buffer_: never cleared
    LendBuffer buffer_;
};

class SnapshotFields final : public Fields {
public:
    // Throws std::bad_alloc.
    SnapshotFields(const std::shared_ptr<SnapshotWalk> &walk, std::int32_t columns) : walk_(walk) {
        items_.reserve(static_cast<std::size_t>(columns));
        for (std::int32_t i = 0; i < columns; ++i) items_.push_back(MakeRef<SnapshotField>(walk, i));
    }
    HRESULT get_Count(std::int32_t *count) noexcept override {
        if (!count) return E_POINTER;
        if (!walk_->rows) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
        *count = static_cast<std::int32_t>(items_.size());
        return S_OK;
    }
    HRESULT get_Item(const VARIANT &index, RefPtr<Field> &item) noexcept override {
        // A VT_I4, as the library asks, without the call that reads any integer.
        std::int64_t position = 0;
        if (index.vt == VT_I4) {
            position = index.lVal;
        } else if (!IndexFromVariant(index, &position)) {
            return FailWith(DISP_E_TYPEMISMATCH, u"The index is not a number.");
        }
        if (!walk_->rows) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
        if (position < 0 || position >= static_cast<std::int64_t>(items_.size()))
            return FailWith(ADO_E_ITEM_NOT_FOUND, u"No field at that position.");
        item = RefPtr<Field>::Share(items_[static_cast<std::size_t>(position)].Get());
        return S_OK;
    }

private:
    std::shared_ptr<SnapshotWalk> walk_;
    std::vector<RefPtr<SnapshotField>> items_;
};

}  // namespace

SnapshotRecordset::SnapshotRecordset(std::unique_ptr<Snapshot> rows) {
    if (!rows) return;
    walk_ = std::make_shared<SnapshotWalk>();
    walk_->row = rows->FirstRow();
    walk_->rows = std::move(rows);
}

SnapshotRecordset::~SnapshotRecordset() = default;

HRESULT SnapshotRecordset::Make(std::unique_ptr<Snapshot> rows, OwnNative own_native, ErrorCollection &errors,
                                RefPtr<Recordset> &out) noexcept {
    try {
        out = MakeRef<SnapshotRecordset>(std::move(rows));
    } catch (const std::bad_alloc &) {
        out.Reset();
        return FailOutOfMemory(own_native, errors);
    }
    return S_OK;
}

HRESULT SnapshotRecordset::Open(const VARIANT &, const VARIANT &, std::int32_t, std::int32_t,
                                std::int32_t) noexcept {
    return FailWith(E_NOTIMPL, u"This recordset opens through its connection.");
}

HRESULT SnapshotRecordset::get_State(std::int32_t *state) noexcept {
    if (!state) return E_POINTER;
    *state = walk_ && walk_->rows ? adStateOpen : adStateClosed;
    return S_OK;
}

HRESULT SnapshotRecordset::Close() noexcept {
    if (!walk_ || !walk_->rows) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    // A Field kept by the caller now answers that the recordset is closed.
    walk_->rows.reset();
    walk_->position = 0;
    walk_->row = {};
    return S_OK;
}

HRESULT SnapshotRecordset::get_RecordCount(std::int32_t *count) noexcept {
    if (!count) return E_POINTER;
    if (!walk_ || !walk_->rows) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    *count = static_cast<std::int32_t>(walk_->rows->Rows());
    return S_OK;
}

HRESULT SnapshotRecordset::MoveFirst() noexcept {
    if (!walk_ || !walk_->rows) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    if (walk_->rows->Rows() == 0) return FailWith(ADO_E_NO_CURRENT_RECORD, kNoRowText);
    walk_->position = 0;
    walk_->row = walk_->rows->FirstRow();
    return S_OK;
}

HRESULT SnapshotRecordset::MoveNext() noexcept {
    if (!walk_ || !walk_->rows) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    if (walk_->Next() == HeldRows::Move::Unread) return FailWith(ADO_E_NO_CURRENT_RECORD, kNoRowText);
    return S_OK;
}

HRESULT SnapshotRecordset::get_EOF(VARIANT_BOOL *eof) noexcept {
    if (!eof) return E_POINTER;
    if (!walk_ || !walk_->rows) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    *eof = walk_->position >= walk_->rows->Rows() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HeldRows *SnapshotRecordset::Held() noexcept {
    return walk_.get();
}

HRESULT SnapshotRecordset::get_Fields(RefPtr<Fields> &fields) noexcept {
    if (!walk_ || !walk_->rows) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    // Made when first asked for: a cursor that reads through its held rows never asks.
    if (!fields_) {
        try {
            fields_ = MakeRef<SnapshotFields>(walk_, walk_->rows->Columns());
        } catch (const std::bad_alloc &) {
            return FailWith(E_OUTOFMEMORY, u"Out of memory.");
        }
    }
    fields = fields_;
    return S_OK;
}

}  // namespace tessorin::platform
