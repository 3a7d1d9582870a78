// Forked processes for tests, and the pipes they talk through.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tessorin::testing {

class Pipe {
public:
    Pipe() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }

    int ReadEnd() const { return fds_[0]; }
    int WriteEnd() const { return fds_[1]; }
    void CloseRead() { Close(fds_[0]); }
    void CloseWrite() { Close(fds_[1]); }

    // False at end of file.
    bool ReadByte() const {
        char byte = 0;
        ssize_t count;
        while ((count = read(fds_[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        return count == 1;
    }
    bool WriteByte() const {
        const char byte = 'x';
        ssize_t count;
        while ((count = write(fds_[1], &byte, 1)) < 0 && errno == EINTR) {
        }
        return count == 1;
    }
    bool WriteLine(const std::string &text) const {
        const std::string line = text + "\n";
        return write(fds_[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
    // What comes before the next line feed or the end of file; nothing when neither came within `limit`.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fds_[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, int(left.count())) == 0) return std::nullopt;
            char c = 0;
            const ssize_t count = read(fds_[0], &c, 1);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0 || c == '\n') return line;
            line += c;
        }
    }

private:
    static void Close(int &fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int fds_[2];
};

// A forked process running `body` to its exit code; killed and reaped if the test ends early. The
// parent has no other threads when it forks, so the body may allocate.
class Child {
public:
    static constexpr int kStillRunning = -2;

    explicit Child(const std::function<int()> &body) : pid_(fork()) {
        if (pid_ == 0) _exit(body());
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // The exit code, or -1 when the child did not exit normally.
    int Wait() {
        int status = 0;
        const pid_t reaped = waitpid(pid_, &status, 0);
        pid_ = -1;
        return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // As Wait, or kStillRunning when it did not end within `limit`; it is killed then.
    int WaitFor(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        pid_t reaped;
        while ((reaped = waitpid(pid_, &status, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return kStillRunning;
            }
            usleep(10 * 1000);
        }
        pid_ = -1;
        return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_;
};

}  // namespace tessorin::testing
