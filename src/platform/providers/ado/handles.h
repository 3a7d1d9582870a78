// One reference to an object of the system's COM.
#pragma once

#include <utility>

#include "platform/com/startup.h"
#include "platform/providers/ado/ado_interfaces.h"

namespace tessorin::platform::ado {

template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;
    ComRef(ComRef &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComRef &operator=(ComRef &&o) noexcept {
        if (this != &o) {
            Reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~ComRef() { Reset(); }

    // Under the loader's lock the reference is left: ADO's release can wait on
    // threads of its own (session pooling), which the lock would hold up.
    void Reset() noexcept {
        T *const old = std::exchange(p_, nullptr);
        if (old && !Unloading()) old->Release();
    }
    T **Out() noexcept {
        Reset();
        return &p_;
    }
    void **OutVoid() noexcept { return reinterpret_cast<void **>(Out()); }
    T *Get() const noexcept { return p_; }
    T *operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T *p_ = nullptr;
};

}  // namespace tessorin::platform::ado
