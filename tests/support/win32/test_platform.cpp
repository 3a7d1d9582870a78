#include "support/test_platform.h"

#include "platform/os/win32/windows_api.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace tessorin::testing {

std::filesystem::path MakeTemporaryFolder(std::string_view prefix) {
    static std::atomic<unsigned> serial{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder =
            base / (std::string(prefix) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(GetTickCount()) + "-" + std::to_string(serial++));
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    }
    std::abort();
}

std::optional<std::string> EnvironmentValue(const char *name) {
    const char *value = getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void SetEnvironmentValue(const char *name, const std::optional<std::string> &value) {
    // The C runtime's copy and the process's; "NAME=" removes it from both.
    _putenv((std::string(name) + "=" + value.value_or("")).c_str());
}

MessageTables SystemMessageTables() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") ? MessageTables::Wine : MessageTables::Windows;
}

std::string SystemText(const char *library, const char *wine, const char *windows) {
    const char *text = SystemMessageTables() == MessageTables::Wine ? wine : windows;
    return text ? text : library;
}

LoadedLibrary::LoadedLibrary(const std::string &path) {
    handle_ = LoadLibraryW(std::filesystem::path(path).c_str());
    if (!handle_) error_ = "LoadLibraryW failed with error " + std::to_string(GetLastError());
}

void *LoadedLibrary::Symbol(const char *name) const {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool LoadedLibrary::Close() {
    if (!handle_) return false;
    const bool closed = FreeLibrary(static_cast<HMODULE>(handle_)) != 0;
    handle_ = nullptr;
    return closed;
}

}  // namespace tessorin::testing
