// The exception that carries every failure of the data-access layer up to the
// export that made the call.
#pragma once

#include <optional>
#include <string>

#include "platform/com/error_info.h"
#include "platform/com/status.h"
#include "platform/com/unknown.h"

namespace tessorin::platform {

class ComError {
public:
    explicit ComError(HRESULT status, RefPtr<ErrorInfo> info = nullptr) noexcept
        : status_(status), info_(std::move(info)) {}
    // A copy shares the error object but builds its own message text.
    ComError(const ComError &other) noexcept : status_(other.status_), info_(other.info_) {}
    ComError &operator=(const ComError &) = delete;

    HRESULT Status() const noexcept { return status_; }
    ErrorInfo *Info() const noexcept { return info_.Get(); }

    // The system's text for the status, else "IDispatch error #N" or
    // "Unknown error 0x...". Built on first request; null only when no memory
    // could be had for it.
    const char16_t *ErrorMessage() const noexcept;

    // The error object's description; nullopt without an object or when it
    // gives none.
    std::optional<std::u16string> Description() const;

private:
    HRESULT status_;
    RefPtr<ErrorInfo> info_;
    mutable std::optional<std::u16string> message_;
};

// The name the wider COM world knows this exception by.
using _com_error = ComError;

// Raises a failing `status` of an operation of `object` (of interface `iid`),
// attaching the thread's error object when the object vouches for it.
[[noreturn]] void RaiseFailure(HRESULT status, Unknown *object, InterfaceId iid);
inline void Check(HRESULT status, Unknown *object, InterfaceId iid) {
    if (Failed(status)) RaiseFailure(status, object, iid);
}

// Raises `status` with no error object: for failures that are not an
// operation of an object (creation, copies, conversions, a null reference).
[[noreturn]] void Raise(HRESULT status);

// Raises E_POINTER when `p` is null, and returns it.
template <class T>
T *Require(T *p) {
    if (!p) Raise(E_POINTER);
    return p;
}

}  // namespace tessorin::platform
