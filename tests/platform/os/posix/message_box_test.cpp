/*
 * Tests that showing a message as a line on standard error neither ends, blocks nor alters the
 * host process, and that the line itself is well formed. Cases that touch standard error or
 * signals run their body in a forked child: the body returns null or a failure text, which comes
 * back through a pipe and is compared with an empty string. The line-format cases need no child,
 * since they write straight into a pipe and read it back.
 */
#include "platform/os/message_box.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/test_seams.h"

namespace tessorin::platform {
namespace {

// Both ends of a pipe, closed when it goes.
class Pipe {
public:
    Pipe() {
        // Minus one marks an end as closed, so the destructor skips both ends when the pipe could
        // not be made.
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    // A copy would close the same descriptor numbers a second time, perhaps after they had been
    // reused.
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }

    int Read() const { return fds_[0]; }
    int Write() const { return fds_[1]; }
    void CloseRead() { Close(fds_[0]); }
    void CloseWrite() { Close(fds_[1]); }

    // Everything written so far; the write end must be closed or the pipe drained.
    std::string Drain() const {
        // Without O_NONBLOCK the last read would wait for as long as a write end is open, as it
        // still is when standard error is a duplicate of it. With it, an empty pipe gives -1 and
        // the loop ends.
        fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
        std::string bytes;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fds_[0], chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
        return bytes;
    }

    // Fills the pipe to the last byte, leaving the write end's flags as they were.
    std::size_t Fill() const {
        const int flags = fcntl(fds_[1], F_GETFL);
        fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
        std::size_t filled = 0;
        // Whole pages fill most of the pipe quickly. A page can be refused while a few bytes are
        // still free, so the one-byte writes that follow take up the rest.
        const std::string page(4096, '#');
        ssize_t n;
        while ((n = write(fds_[1], page.data(), page.size())) > 0) filled += static_cast<std::size_t>(n);
        while ((n = write(fds_[1], "#", 1)) > 0) filled += 1;
        fcntl(fds_[1], F_SETFL, flags);
        return filled;
    }

private:
    // Takes the slot by reference to mark it closed, so that an explicit close followed by the
    // destructor's closes the descriptor once.
    static void Close(int &fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int fds_[2];
};

// A child still running after this long blocked: the watchdog's SIGALRM ends it.
constexpr unsigned kWatchdogSeconds = 30;

// Runs `body` in a forked child whose SIGPIPE is as a fresh process finds it
// (default action, not blocked). Returns "" when the body reports no failure,
// else its failure or the signal that ended the child.
std::string InChild(const std::function<const char *()> &body) {
    Pipe report;
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        // A forked child inherits both the disposition and the signal mask, so whatever the test
        // binary set for SIGPIPE is undone before the body runs.
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
        SetMessageBoxHook(nullptr);
        alarm(kWatchdogSeconds);
        const char *failure = body();
        if (failure) {
            // The parent reads only after the child has ended, so the failure text has to fit in
            // the pipe's buffer. The bodies here return short literals.
            [[maybe_unused]] const ssize_t n = write(report.Write(), failure, std::strlen(failure));
        }
        // Leaves at once, so that the child neither runs the exit handlers and flushes the output
        // buffers it copied from the test binary nor carries on with the remaining tests.
        _exit(failure ? 1 : 0);
    }
    report.CloseWrite();
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGALRM) return "the call blocked";
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    return WEXITSTATUS(status) == 0 ? "" : report.Drain();
}

// Makes `fd` standard error, as a host may leave it; -1 closes it.
void StderrOnto(int fd) {
    if (fd < 0) {
        close(STDERR_FILENO);
    } else {
        // The duplicate shares one open file description with `fd`, so a status flag changed
        // through standard error also shows on `fd`. The flags test depends on this.
        dup2(fd, STDERR_FILENO);
    }
}

// Covers signals pending for the thread and for the whole process. A SIGPIPE stays pending only
// while it is blocked; otherwise it is delivered, which by default ends the process.
bool SigpipePending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// With a null set pthread_sigmask changes nothing and only reports the current mask.
bool SigpipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// SIGPIPE has its default action in the child, so one raised by the write and delivered would end
// it, and InChild would return "killed by" and the signal's name instead of an empty string.
TEST(MessageBoxTest, AGoneReaderRaisesNoSignal) {
    struct Case {
        const char *name;
        std::function<int()> open;  // what standard error becomes
    };
    const Case cases[] = {
        {"a pipe whose read end is closed",
         [] {
             int fds[2];
             if (pipe(fds) != 0) return -1;
             close(fds[0]);
             return fds[1];
         }},
        {"a socket whose peer is closed",
         [] {
             int fds[2];
             if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
             close(fds[1]);
             return fds[0];
         }},
        {"standard error closed", [] { return -1; }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(InChild([&c]() -> const char * {
                      StderrOnto(c.open());
                      // Set after standard error is replaced, because those calls may change errno
                      // themselves. A write to a gone reader fails with EPIPE and one to a closed
                      // descriptor with EBADF, so a leaked error differs from ERANGE.
                      errno = ERANGE;
                      ShowMessageBox(u"text", u"caption");
                      if (errno != ERANGE) return "errno changed";
                      if (SigpipePending()) return "a SIGPIPE was left pending";
                      if (SigpipeBlocked()) return "SIGPIPE was left blocked";
                      return nullptr;
                  }),
                  "")
            << c.name;
    }
}

// Nothing reads the pipe during the call, so a plain blocking write to a full one would wait until
// the watchdog ends the child, reported as "the call blocked".
TEST(MessageBoxTest, NeverWaitsAndLeavesTheDescriptorsFlagsAlone) {
    struct Case {
        const char *name;
        bool nonblocking;  // as the host set it
        bool full;
    };
    const Case cases[] = {
        {"blocking, room", false, false},
        {"blocking, full and unread", false, true},
        {"non-blocking, room", true, false},
        {"non-blocking, full and unread", true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(InChild([&c]() -> const char * {
                      Pipe host;
                      if (c.nonblocking)
                          fcntl(host.Write(), F_SETFL, fcntl(host.Write(), F_GETFL) | O_NONBLOCK);
                      const std::size_t filled = c.full ? host.Fill() : 0;
                      // Taken after Fill, which puts back the flags it found, so the later
                      // comparison sees only what the call itself changed.
                      const int flags = fcntl(host.Write(), F_GETFL);
                      StderrOnto(host.Write());
                      ShowMessageBox(u"text", u"caption");
                      if (fcntl(host.Write(), F_GETFL) != flags) return "the flags changed";
                      const std::string written = host.Drain();
                      // Every byte drained must be one that Fill put there: if it counted 65536,
                      // exactly 65536 must come back. With room, the line is the only content.
                      if (c.full && written.size() != filled) return "wrote into a full pipe";
                      if (!c.full && written != "caption: text\n") return "the line is missing";
                      return nullptr;
                  }),
                  "")
            << c.name;
    }
}

// While SIGPIPE is blocked, a write to a gone reader leaves it pending instead of ending the
// process. The call has to take back the one it caused, yet leave one that was pending before it.
TEST(MessageBoxTest, AHostsPendingSigpipeStaysAndOursIsTaken) {
    struct Case {
        const char *name;
        std::function<void()> before;  // with SIGPIPE blocked by the host
        bool pending_after;
    };
    const Case cases[] = {
        {"none pending", [] {}, false},
        {"pending for the thread", [] { pthread_kill(pthread_self(), SIGPIPE); }, true},
        {"pending for the process", [] { kill(getpid(), SIGPIPE); }, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(InChild([&c]() -> const char * {
                      sigset_t pipe_only;
                      sigemptyset(&pipe_only);
                      sigaddset(&pipe_only, SIGPIPE);
                      // Must come before the case raises its signal, which would otherwise be
                      // delivered and end the child.
                      pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
                      c.before();
                      Pipe gone;
                      gone.CloseRead();
                      StderrOnto(gone.Write());
                      ShowMessageBox(u"text", u"caption");
                      if (SigpipePending() != c.pending_after)
                          return c.pending_after ? "the host's SIGPIPE was taken"
                                                 : "our SIGPIPE was left pending";
                      if (!SigpipeBlocked()) return "the host's mask changed";
                      return nullptr;
                  }),
                  "")
            << c.name;
    }
}

// What WriteMessageBoxLine puts into an empty pipe.
std::string LineFor(const char16_t *text, const char16_t *caption) {
    // One thread writes and then reads, so the line has to fit in the pipe's buffer.
    Pipe pipe;
    WriteMessageBoxLine(pipe.Write(), text, caption);
    pipe.CloseWrite();
    return pipe.Drain();
}

TEST(MessageBoxTest, ControlCharactersAreEscapedOnOneLine) {
    struct Case {
        const char *name;
        std::u16string caption;
        std::u16string text;
        std::string expected;
    };
    // Carriage return, line feed and tab get their short escapes, other C0 characters and DEL two
    // hex digits, and C1 characters four. Each lone surrogate becomes U+FFFD, the bytes EF BF BD.
    // A backslash in the text is not doubled.
    const Case cases[] = {
        {"a terminal escape", u"c", u"\x1B[2J\x1B]0;title\x07", "c: \\x1B[2J\\x1B]0;title\\x07\n"},
        {"line breaks and a tab", u"c", u"one\r\ntwo\nthree\tfour", "c: one\\r\\ntwo\\nthree\\tfour\n"},
        {"other C0 and DEL", u"c", u"\x01\x08\x1F\x7F", "c: \\x01\\x08\\x1F\\x7F\n"},
        {"C1, a CSI and a next line", u"c", u"\u0080\u009B31m\u0085\u009F",
         "c: \\u0080\\u009B31m\\u0085\\u009F\n"},
        {"in the caption too", u"near \"\n\x1B\"", u"t", "near \"\\n\\x1B\": t\n"},
        {"lone surrogates", u"c",
         std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00) + char16_t(0xDBFF),
         "c: a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD\n"},
        {"text as it is", u"Ошибка", u"Ёлка \U0001F600 é, a \\ and U+00A0\u00A0",
         "Ошибка: Ёлка \xF0\x9F\x98\x80 é, a \\ and U+00A0\xC2\xA0\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LineFor(c.text.c_str(), c.caption.c_str()), c.expected) << c.name;
    }
    // A null caption gives "Error" and a null text gives nothing after the colon and space.
    EXPECT_EQ(LineFor(nullptr, nullptr), "Error: \n");
}

// A pipe write of at most PIPE_BUF bytes is atomic, so a line within it cannot be interleaved with
// other writers' output.
TEST(MessageBoxTest, ALongLineIsCutToWholeCharactersWithinPipeBuf) {
    struct Case {
        const char *name;
        std::u16string unit;  // repeated to make the text
        std::string written;  // how one of them is written
    };
    const Case cases[] = {
        {"one byte", u"x", "x"},
        {"two bytes", u"é", "é"},
        {"three bytes", u"€", "€"},
        {"four bytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"an escape", u"\x1B", "\\x1B"},
        {"a C1 escape", u"\u0085", "\\u0085"},
        {"a lone surrogate", std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
    };
    for (const Case &c : cases) {
        std::u16string text;
        // With a PIPE_BUF of 4096, 5000 units overrun the limit even at one byte each, so every
        // case is cut.
        for (int i = 0; i < 5000; ++i) text += c.unit;
        const std::string line = LineFor(text.c_str(), u"c");
        // "c: ", as many whole characters as fit, and the line end.
        std::string expected = "c: ";
        while (expected.size() + c.written.size() + 1 <= PIPE_BUF) expected += c.written;
        // The loop kept one byte free for this. With a PIPE_BUF of 4096 and a four-byte character,
        // 3 + 1023 * 4 + 1 is exactly 4096, and one more character would not fit.
        expected += '\n';
        EXPECT_LE(line.size(), std::size_t{PIPE_BUF}) << c.name;
        EXPECT_EQ(line, expected) << c.name;
    }
}

}  // namespace
}  // namespace tessorin::platform
