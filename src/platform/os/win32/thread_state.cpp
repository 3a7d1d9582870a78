#include "platform/os/thread_state.h"

#include <atomic>
#include <new>

#include "platform/os/win32/thread_blocks.h"
#include "platform/os/win32/windows_api.h"

namespace tessorin::platform {
namespace {

// A thread's state and the runtime's, behind one TLS index. An ending
// thread's block stays on the list for a later thread to take: taking and
// giving back is one flag, so that the thread detach, under the loader lock,
// never waits for a lock, and the list grows only to the most threads that
// were in the library at once. The unload frees them all.
struct Block {
    ThreadState state;
    win32::ExceptionGlobals exceptions;
    std::atomic<bool> taken{true};
    Block *next = nullptr;
};

std::atomic<Block *> g_blocks{nullptr};
std::atomic<DWORD> g_index{TLS_OUT_OF_INDEXES};
std::atomic<bool> g_ended{false};

// Taken on first use: before DllMain the C++ runtime may already need it.
DWORD Index() noexcept {
    DWORD index = g_index.load(std::memory_order_acquire);
    if (index != TLS_OUT_OF_INDEXES || g_ended.load(std::memory_order_relaxed)) return index;
    const DWORD made = TlsAlloc();
    if (made == TLS_OUT_OF_INDEXES) return made;
    if (g_index.compare_exchange_strong(index, made, std::memory_order_acq_rel)) return made;
    // Another thread's came first.
    TlsFree(made);
    return index;
}

// TlsGetValue clears the thread's last error, which callers may be about to read.
Block *Found(DWORD index) noexcept {
    const DWORD error = GetLastError();
    auto *const block = static_cast<Block *>(TlsGetValue(index));
    SetLastError(error);
    return block;
}

Block *Take() noexcept {
    for (Block *block = g_blocks.load(std::memory_order_acquire); block; block = block->next) {
        bool taken = false;
        if (!block->taken.load(std::memory_order_relaxed) &&
            block->taken.compare_exchange_strong(taken, true, std::memory_order_acquire))
            return block;
    }
    auto *const made = new (std::nothrow) Block;
    if (!made) return nullptr;
    made->next = g_blocks.load(std::memory_order_relaxed);
    while (!g_blocks.compare_exchange_weak(made->next, made, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
    return made;
}

void GiveBack(Block &block) noexcept {
    block.state = ThreadState{};
    block.exceptions = win32::ExceptionGlobals{};
    block.taken.store(false, std::memory_order_release);
}

Block *Current() noexcept {
    const DWORD index = Index();
    if (index == TLS_OUT_OF_INDEXES) return nullptr;
    if (Block *const block = Found(index)) return block;
    Block *const block = Take();
    if (block && !TlsSetValue(index, block)) {
        GiveBack(*block);
        return nullptr;
    }
    return block;
}

}  // namespace

ThreadState *CurrentThreadState() noexcept {
    Block *const block = Current();
    return block ? &block->state : nullptr;
}

ThreadState *FoundThreadState() noexcept {
    const DWORD index = g_index.load(std::memory_order_acquire);
    if (index == TLS_OUT_OF_INDEXES) return nullptr;
    Block *const block = Found(index);
    return block ? &block->state : nullptr;
}

namespace win32 {

ExceptionGlobals *CurrentExceptionGlobals() noexcept {
    // Only for a thread without memory for its block, or for the last steps
    // of an unload, when no other thread is in the library.
    static ExceptionGlobals shared;
    Block *const block = Current();
    return block ? &block->exceptions : &shared;
}

void EndThreadState() noexcept {
    const DWORD index = g_index.load(std::memory_order_acquire);
    if (index == TLS_OUT_OF_INDEXES) return;
    Block *const block = Found(index);
    if (!block) return;
    TlsSetValue(index, nullptr);
    DropThreadState(block->state);
    GiveBack(*block);
}

void EndAllThreadStates() noexcept {
    g_ended.store(true, std::memory_order_relaxed);
    const DWORD index = g_index.exchange(TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
    // Threads still running keep nothing of the library: their error objects go too.
    for (Block *block = g_blocks.exchange(nullptr, std::memory_order_acq_rel); block;) {
        Block *const next = block->next;
        if (block->taken.load(std::memory_order_relaxed)) DropThreadState(block->state);
        delete block;
        block = next;
    }
    // Clears the index's value in every thread.
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
}

}  // namespace win32
}  // namespace tessorin::platform
