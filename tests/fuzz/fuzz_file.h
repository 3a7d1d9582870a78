// One scratch file per fuzzing process, for the readers that take a path.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace tessorin::fuzz {

inline std::string ScratchPath(std::string_view extension) {
    return "/tmp/tessorin-fuzz-" + std::to_string(getpid()) + std::string(extension);
}

inline std::string Utf16Le(std::u16string_view units) {
    std::string bytes;
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

inline void WriteFile(const std::string &path, const std::string &content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) __builtin_trap();
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) __builtin_trap();
    close(fd);
}

}  // namespace tessorin::fuzz
