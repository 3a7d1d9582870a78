#include "core/state.h"

namespace tessorin::core {
namespace {

// Constant-initialised, so it exists before any load hook runs, and never
// destroyed by the runtime: StaticDestroy releases what it holds, in order.
union StateStorage {
    constexpr StateStorage() : state() {}
    ~StateStorage() {}
    LibraryState state;
};

constinit StateStorage g_storage;

}  // namespace

LibraryState &State() noexcept {
    return g_storage.state;
}

// Only this byte is shared: relaxed order is enough.
TextLocale CurrentLocale() noexcept {
    return State().locale.load(std::memory_order_relaxed);
}
void SetLocale(TextLocale locale) noexcept {
    State().locale.store(locale, std::memory_order_relaxed);
}

bool IsConnectionIndex(std::int32_t index) noexcept {
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kConnectionSlots);
}

bool IsCursorIndex(std::int32_t index) noexcept {
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(kCursorSlots);
}

bool ConnectionInUse(std::int32_t index) noexcept {
    return IsConnectionIndex(index) && State().connectionTable[index].id.InUse();
}

bool CursorInUse(std::int32_t index) noexcept {
    return IsCursorIndex(index) && State().cursorTable[index].id.InUse();
}

std::int32_t FindFreeConnectionSlot() noexcept {
    for (std::int32_t i = 0; i < kConnectionSlots; ++i)
        if (!State().connectionTable[i].id.InUse()) return i;
    return -1;
}

std::int32_t FindFreeCursorSlot() noexcept {
    for (std::int32_t i = 0; i < kCursorSlots; ++i)
        if (!State().cursorTable[i].id.InUse()) return i;
    return -1;
}

// A disconnect runs without the lock: were the slot published free before it
// dropped its connection, a connect on another thread could take the slot and
// each would release the other's object.
void ReleaseConnectionSlot(std::int32_t index) noexcept {
    if (!IsConnectionIndex(index)) return;
    ConnectionSlot &slot = State().connectionTable[index];
    slot.connection.Reset();
    slot.id.Store(-1);
}

void ReleaseCursorSlot(std::int32_t index) noexcept {
    if (!IsCursorIndex(index)) return;
    CursorSlot &slot = State().cursorTable[index];
    slot.connectionIndex = -1;
    slot.recordset.Reset();
    slot.firstFetch = 1;
    slot.fieldCount = 0;
    slot.id.Store(-1);
}

LibraryLockHolder::LibraryLockHolder() noexcept {
    if (platform::NamedLock *lock = State().libraryLock) lock->Lock();
}

LibraryLockHolder::~LibraryLockHolder() {
    if (platform::NamedLock *lock = State().libraryLock) lock->Unlock();
}

}  // namespace tessorin::core
