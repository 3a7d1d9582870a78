// The shared memory block behind a named lock, laid out alike by every process that shares it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace tessorin::platform::named_lock {

// Bumped with every change to SharedBlock, so builds that disagree on it never share one. The layout
// is in the object's name too, so that an object of an older layout left in /dev/shm (they last until
// a reboot) does not push every newer process onto a lock of its own.
inline constexpr std::uint64_t kBlockMagic = 0x544E4C4B00000004;
inline constexpr char kLayoutSuffix[] = ".v4";

// Threads of all the processes sharing a lock that may hold a number at once.
inline constexpr std::uint32_t kHolders = 4096;

// The lock word. Its low half is the holder, 0 when free: a holder number (its index in `holders`,
// plus one), or a thread that found no number free, as kNumberless | its thread id; and kWoken, set by
// a release that woke a sleeper until that sleeper runs, so that releases meanwhile wake no more.
// Sleepers wait on that half. The high half counts them and carries the hand-off flags, so a release
// sees in the one atomic value it swaps whether anyone must be woken or handed the lock.
inline constexpr std::uint64_t kHolderMask = 0x7FFFFFFFu;
inline constexpr std::uint32_t kNumberless = 0x40000000u;
inline constexpr std::uint64_t kWoken = 0x80000000u;
inline constexpr std::uint64_t kSleeper = std::uint64_t(1) << 32;
inline constexpr std::uint64_t kSleepersMask = std::uint64_t(0xFFFF) << 32;
// A waiter with a number that lost a few rounds is in `wanting`: a release hands the lock over instead
// of freeing it.
inline constexpr std::uint64_t kHandOffWanted = std::uint64_t(1) << 48;
// The holder in the word gave the lock to `handed_to`, which has yet to take it.
inline constexpr std::uint64_t kHandOffPending = std::uint64_t(1) << 49;

// Holder::spot: how a waiter that wants the lock handed over sleeps.
inline constexpr std::uint32_t kSpotIdle = 0;
inline constexpr std::uint32_t kSpotAsleep = 1;
inline constexpr std::uint32_t kSpotHanded = 2;

// A thread that uses the lock holds the life mutex of its number from its first use until it ends or
// gives the number back; when it dies, the kernel marks the mutex, which is how a dead holder of the
// lock is told from a live one. Taking and giving back the lock itself is then one atomic operation
// each way, without the robust list bookkeeping a robust mutex pays on every lock and unlock.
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
    // The futex the number's thread sleeps on while it waits to be handed the lock.
    std::atomic<std::uint32_t> spot;
    // 1 while the thread is counted among the word's sleepers, so that whoever finds it dead takes it
    // off the count.
    std::atomic<std::uint32_t> asleep;
};

struct SharedBlock {
    std::uint64_t magic;
    std::atomic<std::uint64_t> word;
    std::uint32_t depth;  // recursion of the holder; only it touches this
    // The number last handed the lock: the next hand-off goes to the first wanting number after it.
    std::atomic<std::uint32_t> turn;
    // While kHandOffPending is set: the number the lock goes to, and its Holder::thread when it was
    // chosen, which tells a number that changed hands since from one still waiting.
    std::atomic<std::uint32_t> handed_to;
    std::atomic<std::uint64_t> handed_thread;
    // Bit (number - 1): that number's thread waits to be handed the lock.
    std::atomic<std::uint64_t> wanting[kHolders / 64];
    Holder holders[kHolders];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the word is shared between processes");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the records are shared between processes");

}  // namespace tessorin::platform::named_lock
