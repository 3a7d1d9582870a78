#include "support/test_platform.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace tessorin::testing {

std::filesystem::path MakeTemporaryFolder(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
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

unsigned long ProcessId() {
    return static_cast<unsigned long>(getpid());
}

LoopbackListener::LoopbackListener() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return;
    listener_ = listener;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    CloseConnections();
    if (listener_ >= 0) close(static_cast<int>(listener_));
}

void LoopbackListener::CloseConnections() {
    for (const std::intptr_t connection : accepted_) close(static_cast<int>(connection));
    accepted_.clear();
}

void LoopbackListener::AcceptFor(int milliseconds) {
    pollfd ready{static_cast<int>(listener_), POLLIN, 0};
    if (port_ == 0 || poll(&ready, 1, milliseconds) != 1) return;
    const int connection = accept(static_cast<int>(listener_), nullptr, nullptr);
    if (connection >= 0) accepted_.push_back(connection);
}

MessageTables SystemMessageTables() {
    return MessageTables::Library;
}

std::string SystemText(const char *library, const char *, const char *) {
    return library;
}

LoadedLibrary::LoadedLibrary(const std::string &path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) error_ = dlerror();
}

void *LoadedLibrary::Symbol(const char *name) const {
    return dlsym(handle_, name);
}

bool LoadedLibrary::Close() {
    if (!handle_) return false;
    const bool closed = dlclose(handle_) == 0;
    handle_ = nullptr;
    return closed;
}

}  // namespace tessorin::testing
