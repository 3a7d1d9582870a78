#include "platform/os/named_lock.h"

#include <mutex>
#include <string>

#include "platform/os/win32/windows_api.h"

namespace tessorin::platform {
namespace {

// A Windows mutex is recursive on its owning thread, and a holder that dies
// leaves it abandoned: the next waiter gets it with WAIT_ABANDONED, which
// counts as taken, since a process that crashed must not stop every other.
class Win32NamedLock final : public NamedLock {
public:
    explicit Win32NamedLock(HANDLE mutex) noexcept : mutex_(mutex) {}
    ~Win32NamedLock() override {
        if (mutex_) CloseHandle(mutex_);
    }

    void Lock() noexcept override {
        if (mutex_) {
            // WAIT_OBJECT_0 or WAIT_ABANDONED: held either way.
            WaitForSingleObject(mutex_, INFINITE);
            return;
        }
        local_.lock();
    }

    void Unlock() noexcept override {
        if (mutex_) {
            ReleaseMutex(mutex_);
            return;
        }
        local_.unlock();
    }

    bool IsShared() const noexcept override { return mutex_ != nullptr; }

private:
    HANDLE mutex_;
    // Without the mutex the threads of this process still exclude one another.
    std::recursive_mutex local_;
};

}  // namespace

std::unique_ptr<NamedLock> NamedLock::Open(std::string_view name) {
    std::wstring wide;
    for (const char c : name) wide.push_back(static_cast<unsigned char>(c));
    // Opens the mutex when another process created it first.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
    return std::make_unique<Win32NamedLock>(mutex);
}

}  // namespace tessorin::platform
