#include "support/counting_lock.h"

#include <atomic>

#include "core/state.h"

namespace tessorin::testing {
namespace {

std::atomic<long> g_count{0};
thread_local int t_depth = 0;

class CountingLock final : public platform::NamedLock {
public:
    explicit CountingLock(platform::NamedLock *inner) : inner_(inner) {}
    void Lock() noexcept override {
        if (inner_) inner_->Lock();
        ++t_depth;
        g_count.fetch_add(1, std::memory_order_relaxed);
    }
    void Unlock() noexcept override {
        --t_depth;
        if (inner_) inner_->Unlock();
    }
    bool IsShared() const noexcept override { return inner_ && inner_->IsShared(); }

private:
    std::unique_ptr<platform::NamedLock> inner_;
};

}  // namespace

void InstallCountingLock() {
    platform::NamedLock *&lock = core::State().libraryLock;
    lock = new CountingLock(lock);
    g_count.store(0);
    t_depth = 0;
}

long LockCount() {
    return g_count.load();
}
bool LockHeldHere() {
    return t_depth > 0;
}

}  // namespace tessorin::testing
