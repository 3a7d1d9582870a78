#include "support/posix/own_user.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tessorin::testing {
namespace {

// A user id that no account and no process has; 0 when none was found.
uid_t UnusedUserId() {
    for (uid_t candidate = 61000 + uid_t(getpid() % 1000); candidate < 65000; ++candidate) {
        if (getpwuid(candidate)) continue;
        // A process already running as it would share its lock.
        const std::string probe = "pgrep -U " + std::to_string(candidate) + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) return candidate;
    }
    return 0;
}

}  // namespace

ChildOutcome RunInChild(const std::function<int()> &body, int deadlineSeconds, bool *ranAsOwnUser) {
    ChildOutcome outcome;
    const uid_t user = geteuid() == 0 ? UnusedUserId() : 0;
    if (ranAsOwnUser) *ranAsOwnUser = user != 0;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return outcome;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDERR_FILENO);
        if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) _exit(90);
        _exit(body());
    }
    close(pipe_fds[1]);
    if (child < 0) {
        close(pipe_fds[0]);
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{pipe_fds[0], POLLIN, 0};
        if (poll(&readable, 1, 20) > 0) {
            char buffer[512];
            const ssize_t count = read(pipe_fds[0], buffer, sizeof buffer);
            if (count > 0) outcome.output.append(buffer, std::size_t(count));
        }
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    } else {
        outcome.finished = true;
        if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    }
    char buffer[512];
    ssize_t count;
    while ((count = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        outcome.output.append(buffer, std::size_t(count));
    close(pipe_fds[0]);
    return outcome;
}

}  // namespace tessorin::testing
