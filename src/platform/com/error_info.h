// Error objects that describe a failure, and the calling thread's current one.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace tessorin::platform {

class ErrorInfo : public Unknown {
public:
    // The description, or a null string when there is none.
    virtual HRESULT GetDescription(BSTR *description) noexcept = 0;
};

// An error object with a fixed description (none when nullopt).
class DescribedErrorInfo final : public ErrorInfo {
public:
    explicit DescribedErrorInfo(std::optional<std::u16string> description)
        : description_(std::move(description)) {}
    HRESULT GetDescription(BSTR *description) noexcept override;

private:
    std::optional<std::u16string> description_;
};

// Replaces the thread's error object (null clears it).
void SetErrorInfo(RefPtr<ErrorInfo> info) noexcept;
namespace detail {
// Threads whose error object is set. Each thread counts only its own, and
// sees its own count, so a zero means this thread has none.
extern std::atomic<std::uint32_t> g_threads_with_error_info;
void ClearThreadErrorInfo() noexcept;
}  // namespace detail

// Clears it, so that a stale object never describes a failure it did not
// come from: the first step of every operation of the stand-in objects, and
// nearly always a look at the count that finds none, without a thread-local
// lookup.
inline void ForgetErrorInfo() noexcept {
    if (detail::g_threads_with_error_info.load(std::memory_order_relaxed) != 0)
        detail::ClearThreadErrorInfo();
}
// Hands over the thread's error object and clears it: S_OK with one, S_FALSE
// without.
HRESULT GetErrorInfo(RefPtr<ErrorInfo> &info) noexcept;

// Sets the thread's error object to one describing `description` and returns
// `status`: the usual last step of a failing operation.
HRESULT FailWith(HRESULT status, std::u16string_view description) noexcept;

}  // namespace tessorin::platform
