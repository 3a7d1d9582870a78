#include "platform/com/startup.h"

#include "platform/com/com_seams.h"
#include "platform/os/thread_state.h"

namespace tessorin::platform {

HRESULT InitializeThread() noexcept {
    if (const HRESULT fault = seams::StartupFault(); Failed(fault)) return fault;
    ThreadState *const state = CurrentThreadState();
    if (!state) return E_OUTOFMEMORY;
    if (state->started) return S_FALSE;
    state->started = true;
    return S_OK;
}

}  // namespace tessorin::platform
