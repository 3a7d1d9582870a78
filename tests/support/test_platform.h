// What the tests need of the operating system, the same on every system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessorin::testing {

// A new empty folder under the system's temporary folder, its name starting with `prefix`.
std::filesystem::path MakeTemporaryFolder(std::string_view prefix);

// The process's environment variable `name`, or nothing when it is not set.
std::optional<std::string> EnvironmentValue(const char *name);
// Sets `name` to `value`, or removes it for nothing.
void SetEnvironmentValue(const char *name, const std::optional<std::string> &value);

// This process's id.
unsigned long ProcessId();

// A TCP listener on 127.0.0.1, on a port the system picks, that never reads or writes.
class LoopbackListener {
public:
    LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;
    // Closes the listener and every connection it took.
    ~LoopbackListener();

    // 0 when it could not listen.
    int Port() const { return port_; }
    // Takes one waiting connection, waiting at most `milliseconds`, and keeps it open.
    void AcceptFor(int milliseconds);
    // Closes every connection it took.
    void CloseConnections();

private:
    std::intptr_t listener_ = -1;
    std::vector<std::intptr_t> accepted_;
    int port_ = 0;
    bool started_ = false;  // Winsock, on Windows
};

// True in the Windows build, where the library uses Windows' own services in
// place of the Linux stand-ins (profile strings, the settings store).
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif
// Ends a test that checks a rule of a Linux stand-in, which Windows' own service replaces.
#define TESSORIN_POSIX_ONLY(why) \
    if (::tessorin::testing::kWindows) GTEST_SKIP() << "POSIX only: " << why

// Where a status's message text comes from: the library's own table on Linux, the
// system's message tables on Windows, whose texts differ between Wine and Windows.
enum class MessageTables { Library, Wine, Windows };
MessageTables SystemMessageTables();

// The text this system gives: `library` from the library's own table, or what Wine or Windows
// says instead (null: they have no text of their own, and the library's serves).
std::string SystemText(const char *library, const char *wine, const char *windows);

// The shipped library loaded as a host loads it: dlopen, or LoadLibraryW.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string &path);
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;
    ~LoadedLibrary() { Close(); }

    bool IsLoaded() const { return handle_ != nullptr; }
    // Why the load failed.
    const std::string &Error() const { return error_; }
    void *Symbol(const char *name) const;
    // Unloads now; true when the system did.
    bool Close();

private:
    void *handle_ = nullptr;
    std::string error_;
};

}  // namespace tessorin::testing
