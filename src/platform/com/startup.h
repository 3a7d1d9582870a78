// Start-up of the data-access layer on a thread (CoInitialize's role).
#pragma once

#include "platform/com/status.h"

namespace tessorin::platform {

// S_OK the first time on a thread, S_FALSE after; a failing status when
// start-up fails.
HRESULT InitializeThread() noexcept;

}  // namespace tessorin::platform
