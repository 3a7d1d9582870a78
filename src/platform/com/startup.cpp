#include "platform/com/startup.h"

#include "platform/com/com_seams.h"

namespace tessorin::platform {
namespace {

thread_local bool t_started = false;

}  // namespace

HRESULT InitializeThread() noexcept {
    if (const HRESULT fault = seams::StartupFault(); Failed(fault)) return fault;
    if (t_started) return S_FALSE;
    t_started = true;
    return S_OK;
}

}  // namespace tessorin::platform
