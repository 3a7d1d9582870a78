#include "support/test_platform.h"

// Winsock's header must come before <windows.h>.
#include <winsock2.h>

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

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

LoopbackListener::LoopbackListener() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    started_ = true;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return;
    listener_ = static_cast<std::intptr_t>(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    CloseConnections();
    if (listener_ != -1) closesocket(static_cast<SOCKET>(listener_));
    if (started_) WSACleanup();
}

void LoopbackListener::CloseConnections() {
    for (const std::intptr_t connection : accepted_) closesocket(static_cast<SOCKET>(connection));
    accepted_.clear();
}

void LoopbackListener::AcceptFor(int milliseconds) {
    if (port_ == 0) return;
    const SOCKET listener = static_cast<SOCKET>(listener_);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval wait{milliseconds / 1000, (milliseconds % 1000) * 1000};
    if (select(0, &ready, nullptr, nullptr, &wait) != 1) return;
    const SOCKET connection = accept(listener, nullptr, nullptr);
    if (connection != INVALID_SOCKET) accepted_.push_back(static_cast<std::intptr_t>(connection));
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
