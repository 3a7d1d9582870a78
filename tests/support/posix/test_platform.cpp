#include "support/test_platform.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>

namespace tessorin::testing {

std::filesystem::path MakeTemporaryFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

std::optional<std::string> EnvironmentValue(const char *name) {
    const char *value = getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void SetEnvironmentValue(const char *name, const std::optional<std::string> &value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

MessageTables SystemMessageTables() { return MessageTables::Library; }

std::string SystemText(const char *library, const char *, const char *) { return library; }

LoadedLibrary::LoadedLibrary(const std::string &path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) error_ = dlerror();
}

void *LoadedLibrary::Symbol(const char *name) const { return dlsym(handle_, name); }

bool LoadedLibrary::Close() {
    if (!handle_) return false;
    const bool closed = dlclose(handle_) == 0;
    handle_ = nullptr;
    return closed;
}

}  // namespace tessorin::testing
