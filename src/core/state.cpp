#include "core/state.h"

namespace tessorin::core {

constinit detail::StateStorage detail::g_storage;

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
    slot.heldRows = nullptr;
    slot.recordset.Reset();
    slot.firstFetch = 1;
    slot.fieldCount = 0;
    slot.id.Store(-1);
}

}  // namespace tessorin::core
