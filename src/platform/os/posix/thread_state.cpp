#include "platform/os/thread_state.h"

namespace tessorin::platform {
namespace {

// glibc's own TLS: nothing to set up, and dlclose gives it all back.
constinit thread_local ThreadState t_state;

}  // namespace

ThreadState *CurrentThreadState() noexcept {
    return &t_state;
}

ThreadState *FoundThreadState() noexcept {
    return &t_state;
}

}  // namespace tessorin::platform
