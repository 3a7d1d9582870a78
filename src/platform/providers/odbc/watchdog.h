// The deadline of one command. ODBC calls block, and SQL_ATTR_QUERY_TIMEOUT
// is no way to end them: MariaDB's driver refuses it (01S02), SQLite's
// ignores it, and psqlodbc turns it into the server's statement_timeout, set
// to 0 and back around each catalog query of its own (two more round trips,
// and a lost connection then reads "The connection is down" instead of the
// server's account). Every one of them takes SQLCancel from another thread: a
// thread of the command's own sends it once the deadline has passed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tessorin::platform::odbc {

class CommandWatchdog {
public:
    // Watches for `seconds` from now; 0 never expires. Without a thread to
    // spare it still tells when the deadline has passed, cancelling nothing.
    explicit CommandWatchdog(std::int32_t seconds) noexcept;
    CommandWatchdog(const CommandWatchdog &) = delete;
    CommandWatchdog &operator=(const CommandWatchdog &) = delete;
    // Stops the thread: no cancel goes out after it.
    ~CommandWatchdog();

    // The SQLHSTMT a cancel goes to from now on, null for none: set only for
    // the span of a call that waits on the server. Once it is null again no
    // cancel is on its way.
    void Watch(void *statement) noexcept;
    // True once the deadline has passed.
    bool Expired() const noexcept;
    // True when a cancel went to a statement: whatever it answered then, its
    // work may be cut short.
    bool Cancelled() const noexcept;

private:
    void Run() noexcept;

    bool armed_;
    std::chrono::steady_clock::time_point deadline_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool cancelled_ = false;
    void *statement_ = nullptr;
    std::thread thread_;
};

}  // namespace tessorin::platform::odbc
