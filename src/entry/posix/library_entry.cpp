// Loading the shared object runs the library's load; unloading it (dlclose,
// or the end of the process) runs its unload.
#include "core/lifecycle.h"

namespace {

__attribute__((constructor)) void OnLoad() {
    tessorin::core::LibraryLoad();
}

__attribute__((destructor)) void OnUnload() {
    tessorin::core::LibraryUnload();
}

}  // namespace
