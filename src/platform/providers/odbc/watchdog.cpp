#include "platform/providers/odbc/watchdog.h"

#include <signal.h>
#include <sql.h>

namespace tessorin::platform::odbc {

CommandWatchdog::CommandWatchdog(std::int32_t seconds) noexcept
    : armed_(seconds > 0), deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {
    if (!armed_) return;
    // The host's signals stay with the host's threads: this one blocks them all.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {  // std::system_error, std::bad_alloc
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

CommandWatchdog::~CommandWatchdog() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CommandWatchdog::Watch(void *statement) noexcept {
    {
        // Waits while a cancel is on its way to the statement watched so far.
        std::lock_guard<std::mutex> hold(mutex_);
        statement_ = statement;
    }
    wake_.notify_one();
}

bool CommandWatchdog::Expired() const noexcept {
    return armed_ && std::chrono::steady_clock::now() >= deadline_;
}

bool CommandWatchdog::Cancelled() const noexcept {
    std::lock_guard<std::mutex> hold(mutex_);
    return cancelled_;
}

void CommandWatchdog::Run() noexcept {
    std::unique_lock<std::mutex> hold(mutex_);
    if (wake_.wait_until(hold, deadline_, [this] { return stopping_; })) return;
    // Past the deadline between two calls: the next one is cancelled as it starts.
    wake_.wait(hold, [this] { return stopping_ || statement_; });
    if (stopping_) return;
    cancelled_ = true;
    SQLCancel(statement_);
}

}  // namespace tessorin::platform::odbc
