#include "alloc/failing_allocator.h"

#include <execinfo.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

// The real functions behind -Wl,--wrap=malloc,--wrap=free. Everything here
// calls them directly, so that a block is counted once, and under
// AddressSanitizer they are its malloc and free: every block stays tracked.
extern "C" void *__real_malloc(std::size_t size);
extern "C" void __real_free(void *block);

namespace tessorin::testing::alloc {
namespace {

struct ThreadState {
    bool armed;
    Mode mode;
    unsigned sources;
    std::uint64_t nth;
    std::uint64_t counted;
    std::uint64_t injected;
    Source first;
    int paused;
};

// Plain data, so that reaching it never allocates.
constinit thread_local ThreadState t_state{};
std::atomic<std::int64_t> g_live{0};
std::atomic<bool> g_trace{false};

void PrintStack() noexcept {
    static constexpr char kHeader[] = "failing_allocator: injected failure at\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, kHeader, sizeof kHeader - 1);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_print_stack_trace();
#else
    void *frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
#endif
}

bool ShouldFail(Source source) noexcept {
    ThreadState &state = t_state;
    if (!state.armed || state.paused > 0 || (state.sources & static_cast<unsigned>(source)) == 0)
        return false;
    const std::uint64_t n = ++state.counted;
    if (state.mode == Mode::Once ? n != state.nth : n < state.nth) return false;
    if (state.injected++ == 0) {
        state.first = source;
        if (g_trace.load(std::memory_order_relaxed)) {
            ++state.paused;
            PrintStack();
            --state.paused;
        }
    }
    return true;
}

void *Block(std::size_t size, std::size_t alignment) noexcept {
    void *block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        block = __real_malloc(size ? size : 1);
    } else if (posix_memalign(&block, alignment, size ? size : 1) != 0) {
        block = nullptr;
    }
    if (block) g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

// An injected failure is memory that is not there and no new-handler that
// could find some.
void *NewBlock(std::size_t size, std::size_t alignment) {
    if (ShouldFail(Source::New)) throw std::bad_alloc();
    for (;;) {
        if (void *block = Block(size, alignment)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void *NewBlockOrNull(std::size_t size, std::size_t alignment) noexcept {
    try {
        return NewBlock(size, alignment);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void FreeBlock(void *block) noexcept {
    if (!block) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    __real_free(block);
}

sqlite3_mem_methods g_sqlite_default{};

void *SqliteMalloc(int size) {
    if (ShouldFail(Source::Sqlite)) return nullptr;
    void *block = g_sqlite_default.xMalloc(size);
    if (block) g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void SqliteFree(void *block) {
    if (!block) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    g_sqlite_default.xFree(block);
}

// SQLite hands xRealloc live blocks only; a failed one stays as it was.
void *SqliteRealloc(void *block, int size) {
    if (ShouldFail(Source::Sqlite)) return nullptr;
    return g_sqlite_default.xRealloc(block, size);
}

}  // namespace

const char *SourceName(Source source) noexcept {
    switch (source) {
        case Source::New:
            return "operator new";
        case Source::Malloc:
            return "malloc";
        case Source::Sqlite:
            return "SQLite's allocator";
        case Source::None:
            break;
    }
    return "none";
}

const char *ModeName(Mode mode) noexcept {
    return mode == Mode::Once ? "once" : "from then on";
}

void Arm(std::uint64_t nth, Mode mode, unsigned sources) noexcept {
    t_state = ThreadState{true, mode, sources, nth, 0, 0, Source::None, t_state.paused};
}

Tally Disarm() noexcept {
    ThreadState &state = t_state;
    state.armed = false;
    return Tally{state.counted, state.injected, state.first};
}

Pause::Pause() noexcept {
    ++t_state.paused;
}
Pause::~Pause() {
    --t_state.paused;
}

std::int64_t LiveBlocks() noexcept {
    return g_live.load(std::memory_order_relaxed);
}

bool InstallSqliteAllocator() noexcept {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_sqlite_default) != SQLITE_OK) return false;
    sqlite3_mem_methods counting = g_sqlite_default;
    counting.xMalloc = &SqliteMalloc;
    counting.xFree = &SqliteFree;
    counting.xRealloc = &SqliteRealloc;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &counting) == SQLITE_OK && sqlite3_initialize() == SQLITE_OK;
}

void TraceInjections(bool on) noexcept {
    g_trace.store(on, std::memory_order_relaxed);
}

}  // namespace tessorin::testing::alloc

using tessorin::testing::alloc::Source;

extern "C" void *__wrap_malloc(std::size_t size) {
    if (tessorin::testing::alloc::ShouldFail(Source::Malloc)) return nullptr;
    void *block = __real_malloc(size);
    if (block) tessorin::testing::alloc::g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

extern "C" void __wrap_free(void *block) {
    tessorin::testing::alloc::FreeBlock(block);
}

namespace {

constexpr std::size_t kPlain = 0;

std::size_t Of(std::align_val_t alignment) noexcept {
    return static_cast<std::size_t>(alignment);
}

}  // namespace

namespace alloc = tessorin::testing::alloc;

void *operator new(std::size_t size) {
    return alloc::NewBlock(size, kPlain);
}
void *operator new[](std::size_t size) {
    return alloc::NewBlock(size, kPlain);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return alloc::NewBlockOrNull(size, kPlain);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return alloc::NewBlockOrNull(size, kPlain);
}
void *operator new(std::size_t size, std::align_val_t alignment) {
    return alloc::NewBlock(size, Of(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
    return alloc::NewBlock(size, Of(alignment));
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return alloc::NewBlockOrNull(size, Of(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return alloc::NewBlockOrNull(size, Of(alignment));
}

void operator delete(void *block) noexcept {
    alloc::FreeBlock(block);
}
void operator delete[](void *block) noexcept {
    alloc::FreeBlock(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
    alloc::FreeBlock(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
    alloc::FreeBlock(block);
}
void operator delete(void *block, std::size_t) noexcept {
    alloc::FreeBlock(block);
}
void operator delete[](void *block, std::size_t) noexcept {
    alloc::FreeBlock(block);
}
void operator delete(void *block, std::align_val_t) noexcept {
    alloc::FreeBlock(block);
}
void operator delete[](void *block, std::align_val_t) noexcept {
    alloc::FreeBlock(block);
}
void operator delete(void *block, std::size_t, std::align_val_t) noexcept {
    alloc::FreeBlock(block);
}
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept {
    alloc::FreeBlock(block);
}
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    alloc::FreeBlock(block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    alloc::FreeBlock(block);
}
