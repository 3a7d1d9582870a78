// Where tests make a thread's start-up fail (answered as the other seams are;
// see platform/ado/ado_seams.h).
#pragma once

#include "platform/com/status.h"

namespace tessorin::platform::seams {

// What a thread's start-up answers instead of starting; S_OK: start it.
HRESULT StartupFault() noexcept;

}  // namespace tessorin::platform::seams
