#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli_platform.h"

namespace tessorin::cli {

const char kLibraryFileName[] = "libtessorin.so";

std::string ProgramDirectory() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    std::string dir(path, static_cast<std::size_t>(n));
    return dir.erase(dir.rfind('/') + 1);
}

// A pipe takes the library's notice (one write of at most PIPE_BUF bytes) without blocking, and
// the library writes it only when the descriptor is ready, which an empty pipe always is.
StandardErrorHold::StandardErrorHold() {
    int ends[2];
    std::fflush(stderr);
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
        if (saved_ >= 0) close(saved_);
        saved_ = -1;
        close(ends[0]);
        close(ends[1]);
        return;
    }
    close(ends[1]);
    read_end_ = ends[0];
}

StandardErrorHold::~StandardErrorHold() {
    Take();
}

std::string StandardErrorHold::Take() {
    std::string held;
    if (saved_ < 0) return held;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    char buffer[4096];
    ssize_t n;
    while ((n = read(read_end_, buffer, sizeof buffer)) > 0) held.append(buffer, static_cast<std::size_t>(n));
    close(read_end_);
    read_end_ = -1;
    return held;
}

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

std::FILE *OpenForReading(const std::string &path) {
    return std::fopen(path.c_str(), "rb");
}

std::optional<std::string> EnvironmentVariable(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

char **Utf8Arguments(int, char **argv) {
    return argv;
}

void WriteOutput(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void WriteError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool ReadInputLine(std::string &line) {
    return static_cast<bool>(std::getline(std::cin, line));
}

}  // namespace tessorin::cli
