// Allocation-failure injection for the out-of-memory paths. Three sources of
// memory count through here in this executable: the global operator new and
// delete (replaced), the malloc and free calls of everything linked in
// statically, the library included (the link wraps them), and SQLite's
// allocator (installed by InstallSqliteAllocator). Armed on a thread, the Nth
// allocation that thread makes fails, once or from then on.
#pragma once

#include <cstdint>

namespace tessorin::testing::alloc {

enum class Source : unsigned {
    None = 0,
    New = 1,     // operator new, all forms: bad_alloc, or null for nothrow
    Malloc = 2,  // malloc in statically linked code: null
    Sqlite = 4,  // SQLite's xMalloc and xRealloc: null, so SQLite sees SQLITE_NOMEM
};
inline constexpr unsigned kEverySource = 7;

const char *SourceName(Source source) noexcept;

enum class Mode {
    Once,        // only the Nth allocation fails
    FromThenOn,  // the Nth and every one after it
};

const char *ModeName(Mode mode) noexcept;

struct Tally {
    std::uint64_t counted = 0;   // allocations counted while armed
    std::uint64_t injected = 0;  // how many of them were made to fail
    Source first = Source::None;
};

// Counts the calling thread's allocations of `sources` from now on; the `nth`
// of them (from 1) fails. Other threads are never counted, so a run is the
// same every time.
void Arm(std::uint64_t nth, Mode mode, unsigned sources = kEverySource) noexcept;
// Stops counting on the calling thread and says what happened since Arm.
Tally Disarm() noexcept;

// While one lives, the calling thread's allocations are neither counted nor
// failed: for the harness's own bookkeeping in the middle of a run.
class Pause {
public:
    Pause() noexcept;
    Pause(const Pause &) = delete;
    Pause &operator=(const Pause &) = delete;
    ~Pause();
};

// Blocks of the three sources allocated and not yet freed, on every thread.
// Only differences mean something: blocks that code outside the wrapped link
// allocated may be freed inside it.
std::int64_t LiveBlocks() noexcept;

// Puts the counting allocator under SQLite and initialises SQLite; false when
// SQLite was initialised already.
bool InstallSqliteAllocator() noexcept;

// While on, the first injected failure of each armed run prints the stack
// that asked for the memory to standard error.
void TraceInjections(bool on) noexcept;

}  // namespace tessorin::testing::alloc
