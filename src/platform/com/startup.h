// Start-up of the data-access layer on a thread (CoInitialize's role).
#pragma once

#include "platform/com/status.h"

namespace tessorin::platform {

// The layer's own state of the thread: S_OK the first time on a thread,
// S_FALSE after; a failing status when start-up fails. Safe under a loader's
// lock (it only allocates).
HRESULT InitializeThread() noexcept;

// The layer's start-up and the system's COM for a single-threaded apartment,
// every time it is called (never under a loader's lock: COM may load DLLs). A
// thread the host made multithreaded is not a failure.
HRESULT StartThread() noexcept;
// StartThread on a thread where it never ran (a cursor opened on a thread that
// never connected); nothing on one where it did.
HRESULT StartThreadOnce() noexcept;

// From the start of an unload that runs under the loader's lock until the next
// load: objects whose release may wait on threads of their own are left as
// they are instead of being closed or released.
void BeginUnload() noexcept;
void EndUnload() noexcept;
bool Unloading() noexcept;

}  // namespace tessorin::platform
