#include "alloc/host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "core/state.h"

namespace tessorin::testing::alloc {
namespace {

constexpr std::int32_t kLastRecord = 6;
constexpr std::int32_t kWrongField = -4;

std::atomic<int> g_boxes{0};

std::u16string_view View(const TsrChar *text) noexcept {
    return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

void ToUtf8(std::u16string_view text, char *out, std::size_t size) noexcept {
    std::size_t n = 0;
    auto put = [&](std::uint32_t c) {
        char bytes[4];
        std::size_t count = 0;
        if (c < 0x80) {
            bytes[count++] = static_cast<char>(c);
        } else if (c < 0x800) {
            bytes[count++] = static_cast<char>(0xC0 | (c >> 6));
            bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[count++] = static_cast<char>(0xE0 | (c >> 12));
            bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes[count++] = static_cast<char>(0xF0 | (c >> 18));
            bytes[count++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        if (n + count >= size) return false;
        for (std::size_t i = 0; i < count; ++i) out[n++] = bytes[i];
        return true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (!put(c)) break;
    }
    out[n] = 0;
}

void Host::Note(const char *step, const char *format, ...) noexcept {
    if (problem_count_ == kRoom) {
        ++problems_left_out_;
        return;
    }
    Problem &p = problems_[problem_count_++];
    std::snprintf(p.step, sizeof p.step, "%s", step);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(p.what, sizeof p.what, format, arguments);
    va_end(arguments);
}

bool Host::KnowsOpen(std::int32_t cursor) const noexcept {
    for (std::size_t i = 0; i < open_cursor_count_; ++i)
        if (open_cursors_[i] == cursor) return true;
    return false;
}

const Problem *Host::Problems(std::size_t *count) const noexcept {
    *count = problem_count_;
    return problems_;
}

const Failure *Host::Failures(std::size_t *count) const noexcept {
    *count = failure_count_;
    return failures_;
}

void Host::Remember(std::int32_t provider_error) noexcept {
    if (earlier_error_count_ < kRoom) earlier_errors_[earlier_error_count_++] = provider_error;
}

void Host::Failed(const char *step, Record record, std::int32_t index, std::int32_t own) noexcept {
    std::int32_t number = 0;
    const TsrChar *text = nullptr;
    const char *name = "";
    switch (record) {
        case Record::Library:
            number = cGetAdoDBErrorNumber(-1);
            text = cGetAdoDBErrorDescription(-1);
            name = "the library-wide connection record";
            break;
        case Record::Connection:
            number = cGetAdoDBErrorNumber(index);
            text = cGetAdoDBErrorDescription(index);
            name = "the connection's record";
            break;
        case Record::Cursor:
            number = cGetCursorErrorNumber(index);
            text = cGetCursorErrorDescription(index);
            name = "the cursor's record";
            break;
    }
    char utf8[kNoteUnits];
    ToUtf8(View(text), utf8, sizeof utf8);
    if (strict_) {
        Note(step, "failed without any injected failure: %d \"%s\"", number, utf8);
        return;
    }
    if (number == 0) Note(step, "failed, and %s reads %d \"%s\"", name, number, utf8);
    for (std::size_t i = 0; i < earlier_error_count_; ++i)
        if (number == earlier_errors_[i] && number != own)
            Note(step, "failed, and %s holds %d \"%s\", the provider error of an earlier call", name, number,
                 utf8);
    if (failure_count_ < kRoom) {
        Failure &f = failures_[failure_count_++];
        std::snprintf(f.step, sizeof f.step, "%s", step);
        f.number = number;
        std::snprintf(f.text, sizeof f.text, "%s", utf8);
    }
}

std::int32_t Host::Connect(const char *step, const char16_t *connection_string) noexcept {
    const std::int32_t index = cAdoDBConnect(connection_string);
    if (index == -1)
        Failed(step, Record::Library, -1);
    else if (index < 0 || index > 255)
        Note(step, "returned %d, neither an index nor -1", index);
    return index >= 0 ? index : -1;
}

bool Host::Execute(const char *step, std::int32_t connection, const char16_t *statements) noexcept {
    const TsrBool done = cAdoDBExecute(connection, statements);
    if (done == 0)
        Failed(step, Record::Connection, connection);
    else if (done != 1)
        Note(step, "returned %d, neither 1 nor 0", done);
    return done == 1;
}

void Host::ExecuteFails(const char *step, std::int32_t connection, const char16_t *statements,
                        std::int32_t number) noexcept {
    const TsrBool done = cAdoDBExecute(connection, statements);
    if (done != 0) {
        Note(step, "returned %d where the provider fails", done);
        return;
    }
    const std::int32_t recorded = cGetAdoDBErrorNumber(connection);
    if (strict_ && recorded != number) Note(step, "recorded %d, not the provider's %d", recorded, number);
    if (!strict_) Failed(step, Record::Connection, connection, number);
    Remember(number);
}

void Host::TakeBox(const char16_t *, const char16_t *) noexcept {
    g_boxes.fetch_add(1, std::memory_order_relaxed);
}

void Host::Boxes(const char *step, int before, bool opened) noexcept {
    const int shown = g_boxes.load(std::memory_order_relaxed) - before;
    if (shown != (opened ? 0 : 1)) Note(step, "showed %d message boxes", shown);
}

std::int32_t Host::Open(const char *step, std::int32_t connection, const char16_t *statement) noexcept {
    const int boxes = g_boxes.load(std::memory_order_relaxed);
    const std::int32_t cursor = cAdoDBCursorOpen(connection, statement);
    Boxes(step, boxes, cursor != -1);
    if (cursor == -1)
        Failed(step, Record::Connection, connection);
    else if (cursor < 0 || cursor > 1023)
        Note(step, "returned %d, neither an index nor -1", cursor);
    return cursor >= 0 ? cursor : -1;
}

void Host::OpenFails(const char *step, std::int32_t connection, const char16_t *statement,
                     std::int32_t number) noexcept {
    const int boxes = g_boxes.load(std::memory_order_relaxed);
    const std::int32_t cursor = cAdoDBCursorOpen(connection, statement);
    Boxes(step, boxes, cursor != -1);
    if (cursor != -1) {
        Note(step, "returned %d where the provider fails", cursor);
        if (cursor >= 0) cAdoDBCursorClose(cursor);
        return;
    }
    const std::int32_t recorded = cGetAdoDBErrorNumber(connection);
    if (strict_ && recorded != number) Note(step, "recorded %d, not the provider's %d", recorded, number);
    if (!strict_) Failed(step, Record::Connection, connection, number);
    Remember(number);
}

void Host::Answered(const char *step, std::u16string_view expected, const TsrChar *text,
                    std::int32_t cursor) noexcept {
    if (!text) {
        Note(step, "returned a null pointer");
        return;
    }
    const std::u16string_view got(text);
    if (got == expected) return;
    if (got.empty()) {
        Failed(step, Record::Cursor, cursor);
        return;
    }
    char got_utf8[80], expected_utf8[80];
    ToUtf8(got, got_utf8, sizeof got_utf8);
    ToUtf8(expected, expected_utf8, sizeof expected_utf8);
    Note(step, "read \"%s\", neither \"%s\" nor the empty text", got_utf8, expected_utf8);
}

void Host::Walk(const char *step, std::int32_t cursor, const Table &table) noexcept {
    char name[64];
    for (int row = 0; row <= table.rows; ++row) {
        std::snprintf(name, sizeof name, "%s: fetch %d", step, row + 1);
        const TsrBool fetched = cAdoDBCursorFetchRow(cursor);
        const std::int32_t number = cGetCursorErrorNumber(cursor);
        if (row == table.rows) {
            if (fetched)
                Note(name, "fetched a row past the last");
            else if (number != kLastRecord)
                Failed(name, Record::Cursor, cursor);
            return;
        }
        if (fetched != 1) {
            if (fetched != 0)
                Note(name, "returned %d, neither 1 nor 0", fetched);
            else if (number == kLastRecord)
                Note(name, "reported the last record reached after %d of %d rows", row, table.rows);
            else
                Failed(name, Record::Cursor, cursor);
            return;
        }
        for (int column = 0; column < table.columns; ++column) {
            std::snprintf(name, sizeof name, "%s: row %d field %d", step, row + 1, column);
            Answered(name, table.At(row, column), cAdoDBGetRowField(cursor, column), cursor);
        }
        // One past the last field: no allocation is involved, so no injection excuses it.
        std::snprintf(name, sizeof name, "%s: row %d field %d", step, row + 1, table.columns);
        const TsrChar *beyond = cAdoDBGetRowField(cursor, table.columns);
        if (!beyond || *beyond || cGetCursorErrorNumber(-1) != kWrongField)
            Note(name, "was not refused as a wrong field number");
    }
}

void Host::Rows(const char *step, std::int32_t cursor, std::int32_t expected) noexcept {
    const std::int32_t rows = cAdoDBCursorRows(cursor);
    if (rows == expected) return;
    if (rows == 0)
        Failed(step, Record::Cursor, cursor);
    else
        Note(step, "returned %d, neither %d nor 0", rows, expected);
}

void Host::Close(const char *step, std::int32_t cursor) noexcept {
    cAdoDBCursorClose(cursor);
    if (!core::CursorInUse(cursor)) return;
    Failed(step, Record::Cursor, cursor);
    if (open_cursor_count_ < kRoom) open_cursors_[open_cursor_count_++] = cursor;
}

void Host::Disconnect(const char *step, std::int32_t connection) noexcept {
    cAdoDBDisconnect(connection);
    if (core::ConnectionInUse(connection)) Note(step, "left connection %d in use", connection);
}

void Host::FirstConnection(const char *step, std::int32_t expected) noexcept {
    const std::int32_t first = cAdoDBFirstConnection();
    if (first != expected) Note(step, "returned %d, not %d", first, expected);
}

void Host::Version(const char *step, std::u16string_view expected) noexcept {
    if (View(cAdoDBVersion()) != expected) Note(step, "changed its text");
}

void Host::ReadIni(const char *step, const char16_t *file, const char16_t *section, const char16_t *key,
                   std::u16string_view expected) noexcept {
    const TsrChar *text = ::ReadIni(file, section, key);
    if (!text)
        Note(step, "returned a null pointer");
    else if (View(text) != expected && *text)
        Note(step, "answered neither its value nor the empty text");
    else if (strict_ && View(text) != expected)
        Note(step, "answered the empty text without any injected failure");
}

void Host::ReadHkcu(const char *step, const char16_t *subkey, const char16_t *name,
                    std::u16string_view expected) noexcept {
    const TsrChar *text = ReadHKCUString(subkey, name);
    if (!text)
        Note(step, "returned a null pointer");
    else if (View(text) != expected && *text)
        Note(step, "answered neither its value nor the empty text");
    else if (strict_ && View(text) != expected)
        Note(step, "answered the empty text without any injected failure");
}

}  // namespace tessorin::testing::alloc
