// The library's lock is one per user: a test that could wedge it runs in a child process under a
// user id no one else has, so that a regression stalls neither the other tests nor the user's
// other processes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tessorin::testing {

struct ChildOutcome {
    bool finished = false;  // within the deadline; else it was killed
    int exitCode = -1;      // its exit status, or -1 when it did not exit normally
    std::string output;     // what it wrote to its standard error
};

// Runs `body` in a forked child, as an unused user id when this process is root (as itself
// otherwise), and waits at most `deadlineSeconds` for it. The body's return value is the child's
// exit status; standard error is captured. `ranAsOwnUser` tells whether the id was switched.
ChildOutcome RunInChild(const std::function<int()> &body, int deadlineSeconds, bool *ranAsOwnUser = nullptr);

}  // namespace tessorin::testing
