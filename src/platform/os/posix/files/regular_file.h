// A file opened for reading only when it is a regular file: a directory, a
// pipe or a device never opens, and opening one never waits. What the Linux
// stand-ins of the profile strings and the settings store read through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessorin::platform {

class RegularFile {
public:
    // `path` in UTF-8.
    explicit RegularFile(const std::string &path) noexcept;
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;
    ~RegularFile();

    bool IsOpen() const noexcept { return handle_ != kNone; }
    // Up to `size` bytes into `buffer`: the count, 0 at the end, -1 on a read error.
    std::ptrdiff_t Read(char *buffer, std::size_t size) noexcept;

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
};

}  // namespace tessorin::platform
