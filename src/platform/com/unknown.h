// Counted references, the root of every object of the data-access layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/com/status.h"

namespace tessorin::platform {

// Which interface a failing call belongs to, asked of an object before the
// thread's error object is taken (COM's ISupportErrorInfo).
enum class InterfaceId { Connection, Recordset, Errors, Error, Fields, Field, ErrorInfo };

class Unknown {
public:
    Unknown(const Unknown &) = delete;
    Unknown &operator=(const Unknown &) = delete;

    std::uint32_t AddRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    [[gnu::always_inline]] std::uint32_t Release() noexcept {
        const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) [[unlikely]]
            Destroy();
        return left;
    }

    // S_OK: the thread's error object describes failures of `iid`; S_FALSE: it
    // does not; E_NOINTERFACE: the object keeps no error objects at all.
    virtual HRESULT InterfaceSupportsErrorInfo(InterfaceId /*iid*/) noexcept { return S_OK; }

protected:
    Unknown() = default;
    virtual ~Unknown() = default;

private:
    // Apart, so that every release stays small enough to inline.
    [[gnu::noinline]] void Destroy() noexcept { delete this; }

    std::atomic<std::uint32_t> refs_{1};
};

// Owns one reference. Made from a raw pointer it adopts the caller's reference.
template <class T>
class RefPtr {
public:
    constexpr RefPtr() noexcept = default;
    constexpr RefPtr(std::nullptr_t) noexcept {}
    static RefPtr Adopt(T *p) noexcept {
        RefPtr r;
        r.p_ = p;
        return r;
    }
    static RefPtr Share(T *p) noexcept {
        if (p) p->AddRef();
        return Adopt(p);
    }
    RefPtr(const RefPtr &o) noexcept : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    RefPtr(RefPtr &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    RefPtr(RefPtr<U> &&o) noexcept : p_(o.Detach()) {}
    RefPtr &operator=(RefPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~RefPtr() { Reset(); }

    // Empties the pointer first, then releases, so that a release that
    // re-enters sees the owner already empty.
    void Reset() noexcept {
        if (T *old = std::exchange(p_, nullptr)) old->Release();
    }
    T *Detach() noexcept { return std::exchange(p_, nullptr); }
    T *Get() const noexcept { return p_; }
    T *operator->() const noexcept { return p_; }
    T &operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T *p_ = nullptr;
};

template <class T, class... Args>
RefPtr<T> MakeRef(Args &&...args) {
    return RefPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace tessorin::platform
