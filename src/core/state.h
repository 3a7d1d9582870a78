// Everything the library keeps: fixed tables and buffers in static memory.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/limits.h"
#include "platform/ado/ado.h"
#include "platform/os/named_lock.h"

namespace tessorin::core {

struct ErrorRecord {
    std::int32_t number = 0;
    char16_t text[kErrorTextUnits] = {};
    // True while the text is "No errors." as a reset left it: every writer of the text clears it.
    bool reset = false;
};

// -1 when the slot is free, else the slot's own index. Read without the lock
// (the first connection, the getters, every index check) while other threads
// take and free other slots, so every access is atomic: a slot is published
// free only after it has dropped its references, and a thread that sees it
// free sees them dropped.
class SlotId {
public:
    std::int32_t Load() const noexcept { return value_.load(std::memory_order_acquire); }
    void Store(std::int32_t id) noexcept { value_.store(id, std::memory_order_release); }
    bool InUse() const noexcept { return Load() != -1; }

private:
    std::atomic<std::int32_t> value_{0};
};

struct ConnectionSlot {
    SlotId id;
    platform::RefPtr<platform::Connection> connection;
    ErrorRecord error;
};

struct CursorSlot {
    SlotId id;
    std::int32_t connectionIndex = 0;  // the connection it was opened on, -1 when none
    std::uint8_t firstFetch = 0;       // 1: the next fetch is the first
    std::int32_t fieldCount = 0;       // set by the first fetch
    platform::RefPtr<platform::Recordset> recordset;
    // The recordset's own rows, for field reads to render without its objects: set by the first
    // fetch, and null whenever `recordset` changes.
    platform::HeldRows *heldRows = nullptr;
    char16_t valueText[kValueTextUnits] = {};
    ErrorRecord error;
};

// How narrow provider texts read back into UTF-16, and the decimal separator
// of "%f": the library's own locale, never the host's.
enum class TextLocale : std::uint8_t {
    Classic,  // each byte is the unit of the same value; '.' separator
    Russian,  // bytes in code page 1251; ',' separator
};

struct LibraryState {
    ConnectionSlot connectionTable[kConnectionSlots];
    CursorSlot cursorTable[kCursorSlots];
    ErrorRecord globalConnectionError;
    ErrorRecord globalCursorError;
    char16_t emptyText[1] = {};
    char16_t lookupBuffer[kLookupUnits] = {};
    platform::NamedLock *libraryLock = nullptr;
    // Written at a cursor open under the lock, read by every formatter on any thread.
    std::atomic<TextLocale> locale{TextLocale::Classic};
};

namespace detail {
// Constant-initialised, so it exists before any load hook runs, and never
// destroyed by the runtime: StaticDestroy releases what it holds, in order.
union StateStorage {
    constexpr StateStorage() : state() {}
    ~StateStorage() {}
    LibraryState state;
};
extern constinit StateStorage g_storage;
}  // namespace detail

// The one state of the process. Lives until the process ends; its
// references are released by StaticDestroy. Inline: every export asks for it.
inline LibraryState &State() noexcept {
    return detail::g_storage.state;
}

// Only this byte is shared: relaxed order is enough.
inline TextLocale CurrentLocale() noexcept {
    return State().locale.load(std::memory_order_relaxed);
}
inline void SetLocale(TextLocale locale) noexcept {
    State().locale.store(locale, std::memory_order_relaxed);
}

// 0..255
inline bool IsConnectionIndex(std::int32_t index) noexcept {
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kConnectionSlots);
}
// 0..1023
inline bool IsCursorIndex(std::int32_t index) noexcept {
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kCursorSlots);
}
inline bool ConnectionInUse(std::int32_t index) noexcept {
    return IsConnectionIndex(index) && State().connectionTable[index].id.InUse();
}
inline bool CursorInUse(std::int32_t index) noexcept {
    return IsCursorIndex(index) && State().cursorTable[index].id.InUse();
}

std::int32_t FindFreeConnectionSlot() noexcept;
std::int32_t FindFreeCursorSlot() noexcept;
void ReleaseConnectionSlot(std::int32_t index) noexcept;
void ReleaseCursorSlot(std::int32_t index) noexcept;

// Holds LibraryLock for one scope.
class LibraryLockHolder {
public:
    LibraryLockHolder() noexcept : lock_(State().libraryLock) {
        if (lock_) lock_->Lock();
    }
    LibraryLockHolder(const LibraryLockHolder &) = delete;
    LibraryLockHolder &operator=(const LibraryLockHolder &) = delete;
    ~LibraryLockHolder() {
        if (lock_) lock_->Unlock();
    }

private:
    platform::NamedLock *const lock_;
};

}  // namespace tessorin::core
