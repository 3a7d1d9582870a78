#include <unistd.h>

#include <cstdlib>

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

}  // namespace tessorin::cli
