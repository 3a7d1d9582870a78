// The loader's side of the per-thread state (platform/os/thread_state.h) on
// Windows.
#pragma once

namespace tessorin::platform::win32 {

// DLL_THREAD_DETACH: the ending thread's state goes.
void EndThreadState() noexcept;
// FreeLibrary: every thread's state goes, the TLS index with it, and none is
// made again.
void EndAllThreadStates() noexcept;

}  // namespace tessorin::platform::win32
