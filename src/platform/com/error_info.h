// Error objects that describe a failure, and the calling thread's current one.
#pragma once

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
// Hands over the thread's error object and clears it: S_OK with one, S_FALSE
// without.
HRESULT GetErrorInfo(RefPtr<ErrorInfo> &info) noexcept;

// Sets the thread's error object to one describing `description` and returns
// `status`: the usual last step of a failing operation.
HRESULT FailWith(HRESULT status, std::u16string_view description) noexcept;

}  // namespace tessorin::platform
