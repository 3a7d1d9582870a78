#include "host_library.h"

#include "measure.h"

namespace tessorin_bench {

const HostLibrary &LoadLibrary(const std::string &path) {
    // Never unloaded: the process ends with it, as a host's usually does.
    static auto *library = new tessorin::host::Library;
    static bool loaded = false;
    if (loaded) return library->Calls();
    std::string error;
    if (!library->Load(path, error)) Fail(error);
    loaded = true;
    return library->Calls();
}

std::string LibraryBesideProgram() {
    std::string dir = SelfPath();
    dir.erase(dir.rfind('/') + 1);
    return dir + "libtessorin.so";
}

}  // namespace tessorin_bench
