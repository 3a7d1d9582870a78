#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/os/message_box.h"
#include "platform/os/os_seams.h"

namespace tessorin::platform {
namespace {

// The line as it goes out: UTF-8, at most PIPE_BUF bytes with its '\n', so
// that one write puts it into a pipe whole, never mixed with the lines of
// other processes. Whatever the statement or the provider put in the texts,
// it stays one line and sends the terminal nothing but text: tab, line feed
// and carriage return read \t, \n and \r, every other C0 control and DEL
// \xHH, the C1 controls \u0080 to \u009F; half a surrogate pair reads
// U+FFFD. A backslash stays as it is: the escapes are for reading, as in
// the command line tool's cells. A longer line is cut before the first
// character or escape that does not fit whole.
class Line {
public:
    void Append(const char16_t *text) noexcept {
        for (; *text && !cut_; ++text) {
            std::uint32_t c = *text;
            if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
                ++text;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            AppendCharacter(c);
        }
    }

    // The line with its '\n'.
    const char *Finish(std::size_t *size) noexcept {
        bytes_[length_] = '\n';
        *size = length_ + 1;
        return bytes_;
    }

private:
    void AppendCharacter(std::uint32_t c) noexcept {
        static constexpr char kHex[] = "0123456789ABCDEF";
        char piece[6];
        std::size_t n = 0;
        if (c == '\t' || c == '\n' || c == '\r') {
            piece[n++] = '\\';
            piece[n++] = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
        } else if (c < 0x20 || c == 0x7F) {
            piece[n++] = '\\';
            piece[n++] = 'x';
            piece[n++] = kHex[c >> 4];
            piece[n++] = kHex[c & 0xF];
        } else if (c >= 0x80 && c <= 0x9F) {
            piece[n++] = '\\';
            piece[n++] = 'u';
            piece[n++] = '0';
            piece[n++] = '0';
            piece[n++] = kHex[c >> 4];
            piece[n++] = kHex[c & 0xF];
        } else if (c < 0x80) {
            piece[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            piece[n++] = static_cast<char>(0xC0 | (c >> 6));
            piece[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            piece[n++] = static_cast<char>(0xE0 | (c >> 12));
            piece[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            piece[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            piece[n++] = static_cast<char>(0xF0 | (c >> 18));
            piece[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            piece[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            piece[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        if (length_ + n > kRoom) {
            cut_ = true;
            return;
        }
        for (std::size_t i = 0; i < n; ++i) bytes_[length_++] = piece[i];
    }

    static constexpr std::size_t kRoom = PIPE_BUF - 1;  // the '\n' always fits
    char bytes_[PIPE_BUF];
    std::size_t length_ = 0;
    bool cut_ = false;
};

// The descriptor is the host's: its flags stay as they are, so a descriptor
// that would block is only asked, never waited for, and a reader that has
// gone must not end the host with SIGPIPE.
void WriteWithoutWaiting(int descriptor, const char *bytes, std::size_t size) noexcept {
    pollfd target{descriptor, POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&target, 1, 0)) < 0 && errno == EINTR) {
    }
    if (ready != 1 || !(target.revents & POLLOUT)) return;
    sigset_t pipe_only, old_mask, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask) != 0) return;
    // A SIGPIPE the host already had waiting is the host's to take.
    const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    if (::write(descriptor, bytes, size) < 0 && errno == EPIPE && !was_pending) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

}  // namespace

void ShowMessageBox(const char16_t *text, const char16_t *caption) noexcept {
    if (seams::TakeMessageBox(text, caption)) return;
    WriteMessageBoxLine(STDERR_FILENO, text, caption);
}

void WriteMessageBoxLine(int descriptor, const char16_t *text, const char16_t *caption) noexcept {
    const int saved_errno = errno;
    Line line;
    line.Append(caption ? caption : u"Error");
    line.Append(u": ");
    line.Append(text ? text : u"");
    std::size_t size = 0;
    const char *bytes = line.Finish(&size);
    WriteWithoutWaiting(descriptor, bytes, size);
    errno = saved_errno;
}

}  // namespace tessorin::platform
