/*
 * Loads, searches and unloads a shared library through the dynamic linker's dl calls.
 */
#include <dlfcn.h>

#include "host/library.h"

namespace tessorin::host::system {

void *Open(const std::string &path, std::string &error) {
    // RTLD_NOW makes a symbol that cannot be resolved fail here, with a reason, not at a later
    // call.
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library) return library;
    const char *reason = dlerror();
    error = "cannot load " + path + ": " + (reason ? reason : "unknown reason");
    return nullptr;
}

void *Symbol(void *library, const char *name) {
    return dlsym(library, name);
}

void Close(void *library) {
    dlclose(library);
}

}  // namespace tessorin::host::system
