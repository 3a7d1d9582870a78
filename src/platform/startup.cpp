#include "platform/startup.h"

#include <atomic>

namespace tessorin::platform {
namespace {

std::atomic<HRESULT> g_startup_fault{S_OK};
thread_local bool t_started = false;

}  // namespace

HRESULT InitializeThread() noexcept {
    const HRESULT fault = g_startup_fault.load(std::memory_order_relaxed);
    if (Failed(fault)) return fault;
    if (t_started) return S_FALSE;
    t_started = true;
    return S_OK;
}

void SetStartupFault(HRESULT status) noexcept { g_startup_fault.store(status, std::memory_order_relaxed); }

}  // namespace tessorin::platform
