#include "core/lifecycle.h"

#include <memory>

#include "core/errors.h"
#include "platform/ado/ado_calls.h"
#include "platform/com/startup.h"

namespace tessorin::core {

void StaticConstruct() {
    LibraryState &state = State();
    for (ConnectionSlot &slot : state.connectionTable) slot.connection.Reset();
    for (CursorSlot &slot : state.cursorTable) {
        slot.heldRows = nullptr;
        slot.recordset.Reset();
    }
    state.libraryLock = platform::NamedLock::Open(kLibraryLockName).release();
}

void ProcessAttach() noexcept {
    LibraryState &state = State();
    state.emptyText[0] = 0;
    // The tables are this process's own, so no other process is waited for: a holder elsewhere, or
    // one that hangs, must not hold up the host's loader (and under Windows' loader lock nothing may
    // wait at all).
    SetError(state.globalConnectionError, LibraryError::None);
    for (ConnectionSlot &slot : state.connectionTable) {
        slot.connection.Reset();
        slot.id.Store(-1);
    }
    platform::EndUnload();
    // The layer's own start-up only: COM is never started under the loader's lock.
    if (platform::Failed(platform::InitializeThread()))
        SetError(state.globalConnectionError, LibraryError::Initialization);
    for (CursorSlot &slot : state.cursorTable) {
        slot.connectionIndex = -1;
        slot.heldRows = nullptr;
        slot.recordset.Reset();
        slot.firstFetch = 1;
        slot.fieldCount = 0;
        slot.id.Store(-1);
    }
}

void ProcessDetach() noexcept {
    LibraryState &state = State();
    // Under the loader's lock: a provider whose Close or release can wait on threads of its own
    // leaves its objects alive rather than risk a deadlock.
    platform::BeginUnload();
    SetError(state.globalConnectionError, LibraryError::None);
    for (std::int32_t i = 0; i < kConnectionSlots; ++i) {
        ConnectionSlot &slot = state.connectionTable[i];
        if (!slot.id.InUse()) continue;
        // A provider that fails here cannot keep the slot: the process is
        // leaving.
        try {
            if (platform::calls::State(slot.connection.Get()) == platform::adStateOpen)
                platform::calls::Close(slot.connection.Get());
        } catch (const platform::ComError &) {
        }
        ReleaseConnectionSlot(i);
    }
    SetError(state.globalCursorError, LibraryError::None);
    for (std::int32_t i = 0; i < kCursorSlots; ++i) {
        CursorSlot &slot = state.cursorTable[i];
        if (!slot.id.InUse()) continue;
        try {
            if (slot.recordset && platform::calls::State(slot.recordset.Get()) == platform::adStateOpen)
                platform::calls::Close(slot.recordset.Get());
        } catch (const platform::ComError &) {
        }
        ReleaseCursorSlot(i);
    }
}

void StaticDestroy() noexcept {
    LibraryState &state = State();
    delete std::exchange(state.libraryLock, nullptr);
    for (CursorSlot &slot : state.cursorTable) {
        slot.heldRows = nullptr;
        slot.recordset.Reset();
    }
    for (ConnectionSlot &slot : state.connectionTable) slot.connection.Reset();
}

void LibraryLoad() noexcept {
    try {
        StaticConstruct();
    } catch (...) {
        // Without memory for the lock the library serves unlocked.
    }
    ProcessAttach();
}

void LibraryUnload() noexcept {
    ProcessDetach();
    StaticDestroy();
}

}  // namespace tessorin::core
