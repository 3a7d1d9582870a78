#include "platform/com/startup.h"

#include <atomic>

#include "platform/com/com_seams.h"
#include "platform/os/com_apartment.h"
#include "platform/os/thread_state.h"

namespace tessorin::platform {
namespace {

std::atomic<bool> g_unloading{false};

}  // namespace

HRESULT InitializeThread() noexcept {
    if (const HRESULT fault = seams::StartupFault(); Failed(fault)) return fault;
    ThreadState *const state = CurrentThreadState();
    if (!state) return E_OUTOFMEMORY;
    if (state->started) return S_FALSE;
    state->started = true;
    return S_OK;
}

HRESULT StartThread() noexcept {
    const HRESULT layer = InitializeThread();
    // COM is started whatever the layer answers: a provider that needs it reports its absence.
    const HRESULT system = EnterSingleThreadedApartment();
    if (Succeeded(system))
        if (ThreadState *const state = CurrentThreadState()) state->apartment = true;
    return Failed(layer) ? layer : system;
}

HRESULT StartThreadOnce() noexcept {
    if (const ThreadState *const state = FoundThreadState(); state && state->apartment) return S_FALSE;
    return StartThread();
}

void BeginUnload() noexcept {
    g_unloading.store(true, std::memory_order_release);
}
void EndUnload() noexcept {
    g_unloading.store(false, std::memory_order_release);
}
bool Unloading() noexcept {
    return g_unloading.load(std::memory_order_acquire);
}

}  // namespace tessorin::platform
