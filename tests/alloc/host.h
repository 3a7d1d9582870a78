// A host program as the sweeps run it. Every export call of a main path goes
// through here and is judged at once against what it should answer: its
// success result, or its failure value with a non-zero number in the record
// the call writes. Nothing of gtest may run while the injector is armed and
// nothing here allocates, so the host neither fails nor shifts the count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tessorin.h"

namespace tessorin::testing::alloc {

inline constexpr std::size_t kNoteUnits = 200;

// Something wrong with one call.
struct Problem {
    char step[64];
    char what[kNoteUnits];
};

// A call that failed as allowed, and the account it left.
struct Failure {
    char step[64];
    std::int32_t number;
    char text[kNoteUnits];  // UTF-8
};

// Expected rows, each of `columns` texts.
struct Table {
    const std::u16string_view *cells;
    int rows;
    int columns;
    std::u16string_view At(int row, int column) const { return cells[row * columns + column]; }
};

class Host {
public:
    // Strict: the run without injection, where every call must answer as
    // the path expects, expected failures with their exact number.
    explicit Host(bool strict) noexcept : strict_(strict) {}
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // An index, or -1.
    std::int32_t Connect(const char *step, const char16_t *connection_string) noexcept;
    // 1, or 0.
    bool Execute(const char *step, std::int32_t connection, const char16_t *statements) noexcept;
    // 0 with `number` in the connection's record.
    void ExecuteFails(const char *step, std::int32_t connection, const char16_t *statements,
                      std::int32_t number) noexcept;
    // An index, or -1.
    std::int32_t Open(const char *step, std::int32_t connection, const char16_t *statement) noexcept;
    // -1 with `number` in the connection's record.
    void OpenFails(const char *step, std::int32_t connection, const char16_t *statement,
                   std::int32_t number) noexcept;
    // Fetches and reads every row of `table`, then the fetch past the last.
    // Stops at a fetch that fails.
    void Walk(const char *step, std::int32_t cursor, const Table &table) noexcept;
    void Rows(const char *step, std::int32_t cursor, std::int32_t expected) noexcept;
    void Close(const char *step, std::int32_t cursor) noexcept;
    void Disconnect(const char *step, std::int32_t connection) noexcept;
    void FirstConnection(const char *step, std::int32_t expected) noexcept;
    void Version(const char *step, std::u16string_view expected) noexcept;
    void ReadIni(const char *step, const char16_t *file, const char16_t *section, const char16_t *key,
                 std::u16string_view expected) noexcept;
    void ReadHkcu(const char *step, const char16_t *subkey, const char16_t *name,
                  std::u16string_view expected) noexcept;

    // The message box hook: a failed open must show one box, a successful
    // open none. The box comes from a call that may not throw, so it is
    // counted, not kept.
    static void TakeBox(const char16_t *text, const char16_t *caption) noexcept;

    // For the harness around the path.
    void Note(const char *step, const char *format, ...) noexcept __attribute__((format(printf, 3, 4)));
    // Whether the host knows `cursor` is still open (its close failed).
    bool KnowsOpen(std::int32_t cursor) const noexcept;

    const Problem *Problems(std::size_t *count) const noexcept;
    std::size_t ProblemsLeftOut() const noexcept { return problems_left_out_; }
    const Failure *Failures(std::size_t *count) const noexcept;

private:
    enum class Record { Library, Connection, Cursor };
    // A failure value where success was expected, or an expected failure
    // whose provider error is `own`: the record must say why, and not with
    // the provider error of an earlier call.
    void Failed(const char *step, Record record, std::int32_t index, std::int32_t own = 0) noexcept;
    void Remember(std::int32_t provider_error) noexcept;
    void Answered(const char *step, std::u16string_view expected, const TsrChar *text,
                  std::int32_t cursor) noexcept;
    void Boxes(const char *step, int before, bool opened) noexcept;

    static constexpr std::size_t kRoom = 24;
    bool strict_;
    Problem problems_[kRoom];
    std::size_t problem_count_ = 0;
    std::size_t problems_left_out_ = 0;
    Failure failures_[kRoom];
    std::size_t failure_count_ = 0;
    std::int32_t open_cursors_[kRoom];
    std::size_t open_cursor_count_ = 0;
    std::int32_t earlier_errors_[kRoom];
    std::size_t earlier_error_count_ = 0;
};

// UTF-8 of a UTF-16 text into `out`, cut to fit; never allocates.
void ToUtf8(std::u16string_view text, char *out, std::size_t size) noexcept;

}  // namespace tessorin::testing::alloc
