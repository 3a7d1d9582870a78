// What the library keeps for each thread that calls it, without the compiler's
// thread_local: in a mingw-w64 DLL that goes through winpthreads and emulated
// TLS, which take a TLS index of the host's at every load and never give it
// back, so that a host loading and unloading the DLL runs out of them.
#pragma once

namespace tessorin::platform {

class ErrorInfo;

struct ThreadState {
    // The thread's error object, one reference (platform/com/error_info.h).
    ErrorInfo *errorInfo = nullptr;
    // Start-up ran on the thread (platform/com/startup.h).
    bool started = false;
    // The system's COM was started on the thread (platform/os/com_apartment.h).
    bool apartment = false;
};

// The calling thread's state, made on its first use; null only when there is
// no memory for it.
ThreadState *CurrentThreadState() noexcept;
// The calling thread's state if it has one; never makes it.
ThreadState *FoundThreadState() noexcept;

// Gives up what a thread's state holds, for a state that goes before its
// thread does; defined by the com layer, whose objects it holds.
void DropThreadState(ThreadState &state) noexcept;

}  // namespace tessorin::platform
