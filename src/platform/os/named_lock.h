// A lock shared by name between the processes of one user.
#pragma once

#include <memory>
#include <string_view>

namespace tessorin::platform {

class NamedLock {
public:
    virtual ~NamedLock() = default;
    // Waits without a time limit. Recursive on one thread. A lock whose
    // holder died is taken like a free one.
    virtual void Lock() noexcept = 0;
    virtual void Unlock() noexcept = 0;
    // False when the shared lock could not be made and the lock only
    // serialises the threads of this process.
    virtual bool IsShared() const noexcept = 0;

    // Creates the lock `name` or opens it when another process made it first.
    // Never fails: falls back to a lock local to the process.
    static std::unique_ptr<NamedLock> Open(std::string_view name);
};

// Holds a NamedLock for one scope.
class NamedLockHolder {
public:
    explicit NamedLockHolder(NamedLock &lock) noexcept : lock_(lock) { lock_.Lock(); }
    NamedLockHolder(const NamedLockHolder &) = delete;
    NamedLockHolder &operator=(const NamedLockHolder &) = delete;
    ~NamedLockHolder() { lock_.Unlock(); }

private:
    NamedLock &lock_;
};

}  // namespace tessorin::platform
