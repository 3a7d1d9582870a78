#include "platform/os/posix/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessorin::platform {

RegularFile::RegularFile(const std::string &path) noexcept {
    if (path.empty()) return;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    handle_ = fd;
}

RegularFile::~RegularFile() {
    if (IsOpen()) ::close(static_cast<int>(handle_));
}

std::ptrdiff_t RegularFile::Read(char *buffer, std::size_t size) noexcept {
    if (!IsOpen()) return -1;
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace tessorin::platform
