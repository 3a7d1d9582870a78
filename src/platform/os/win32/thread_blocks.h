// The loader's and the C++ runtime's side of the per-thread state
// (platform/os/thread_state.h) on Windows.
#pragma once

namespace tessorin::platform::win32 {

// What the C++ runtime keeps for a thread's exceptions (the C++ ABI's
// __cxa_eh_globals, laid out as libsupc++ has it), kept with the thread's
// state (win32/cxx_runtime.cpp).
struct ExceptionGlobals {
    void *caughtExceptions = nullptr;
    unsigned int uncaughtExceptions = 0;
};

// The calling thread's. Without memory for its state, or after
// EndAllThreadStates, one shared by every thread.
ExceptionGlobals *CurrentExceptionGlobals() noexcept;

// DLL_THREAD_DETACH: the ending thread's state goes.
void EndThreadState() noexcept;
// FreeLibrary: every thread's state goes, the TLS index with it, and none is
// made again.
void EndAllThreadStates() noexcept;

}  // namespace tessorin::platform::win32
