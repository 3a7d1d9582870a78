#include "platform/com/error_info.h"

#include <new>

namespace tessorin::platform {
namespace {

thread_local ErrorInfo *t_error_info = nullptr;

}  // namespace

HRESULT DescribedErrorInfo::GetDescription(BSTR *description) noexcept {
    if (!description) return E_POINTER;
    *description = nullptr;
    if (!description_) return S_OK;
    *description = SysAllocStringLen(description_->data(), static_cast<std::uint32_t>(description_->size()));
    return *description ? S_OK : E_OUTOFMEMORY;
}

void SetErrorInfo(RefPtr<ErrorInfo> info) noexcept {
    RefPtr<ErrorInfo> old = RefPtr<ErrorInfo>::Adopt(t_error_info);
    t_error_info = info.Detach();
}

HRESULT GetErrorInfo(RefPtr<ErrorInfo> &info) noexcept {
    info = RefPtr<ErrorInfo>::Adopt(t_error_info);
    t_error_info = nullptr;
    return info ? S_OK : S_FALSE;
}

HRESULT FailWith(HRESULT status, std::u16string_view description) noexcept {
    try {
        SetErrorInfo(MakeRef<DescribedErrorInfo>(std::u16string(description)));
    } catch (const std::bad_alloc &) {
        SetErrorInfo(nullptr);
    }
    return status;
}

}  // namespace tessorin::platform
