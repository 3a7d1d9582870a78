// The shared memory block behind a named lock, laid out alike by every process that shares it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace tessorin::platform::named_lock {

// Bumped with every change to SharedBlock, so builds that disagree on it never share one. The layout
// is in the object's name too, so that an object of an older layout left in /dev/shm (they last until
// a reboot) does not push every newer process onto a lock of its own.
inline constexpr std::uint64_t kBlockMagic = 0x544E4C4B00000003;
inline constexpr char kLayoutSuffix[] = ".v3";

// Threads of all the processes sharing a lock that may hold a number at once.
inline constexpr std::uint32_t kHolders = 4096;
// The lock word: 0 when free, else its holder: a holder number (its index in `holders`, plus one), or
// a thread that found no number free, as kNumberless | its thread id. kContended is set while anyone
// may be waiting.
inline constexpr std::uint32_t kContended = 0x80000000u;
inline constexpr std::uint32_t kNumberless = 0x40000000u;

// A thread that uses the lock holds the life mutex of its number from its first use until it ends or
// gives the number back; when it dies, the kernel marks the mutex, which is how a dead holder of the
// lock is told from a live one. Taking and giving back the lock itself is then one atomic exchange each
// way, without the robust list bookkeeping a robust mutex pays on every lock and unlock.
struct Holder {
    pthread_mutex_t life;  // robust, error-checking, process-shared
    // Who took the number, so that a thread whose registrations went with an unloaded copy of the
    // library finds it again: (pid << 32) | tid, numbered in the pid namespace `space` names (by its
    // inode). 0 once given back.
    std::atomic<std::uint64_t> thread;
    std::atomic<std::uint32_t> space;
    // Copies of the library in that thread that took or found the number, less those that gave it back;
    // free again at 0. A copy unloaded by another thread cannot give it back: the number then stays
    // until its thread ends.
    std::atomic<std::uint32_t> loads;
};

struct SharedBlock {
    std::uint64_t magic;
    std::atomic<std::uint32_t> word;
    std::uint32_t depth;  // recursion of the holder; only it touches this
    Holder holders[kHolders];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the word is shared between processes");
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the records are shared between processes");

}  // namespace tessorin::platform::named_lock
