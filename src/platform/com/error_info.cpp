#include "platform/com/error_info.h"

#include <new>

namespace tessorin::platform {

std::atomic<std::uint32_t> detail::g_threads_with_error_info{0};

namespace {

thread_local ErrorInfo *t_error_info = nullptr;

// Every change of the thread's object goes through here.
void Replace(ErrorInfo *info) noexcept {
    ErrorInfo *const old = t_error_info;
    t_error_info = info;
    if (!old != !info) {
        if (info)
            detail::g_threads_with_error_info.fetch_add(1, std::memory_order_relaxed);
        else
            detail::g_threads_with_error_info.fetch_sub(1, std::memory_order_relaxed);
    }
    if (old) old->Release();
}

}  // namespace

HRESULT DescribedErrorInfo::GetDescription(BSTR *description) noexcept {
    if (!description) return E_POINTER;
    *description = nullptr;
    if (!description_) return S_OK;
    *description = SysAllocStringLen(description_->data(), static_cast<std::uint32_t>(description_->size()));
    return *description ? S_OK : E_OUTOFMEMORY;
}

void SetErrorInfo(RefPtr<ErrorInfo> info) noexcept {
    Replace(info.Detach());
}

void detail::ClearThreadErrorInfo() noexcept {
    if (t_error_info) Replace(nullptr);
}

HRESULT GetErrorInfo(RefPtr<ErrorInfo> &info) noexcept {
    ErrorInfo *const taken = t_error_info;
    if (taken) {
        // Handed over with its reference, so not released here.
        t_error_info = nullptr;
        detail::g_threads_with_error_info.fetch_sub(1, std::memory_order_relaxed);
    }
    info = RefPtr<ErrorInfo>::Adopt(taken);
    return taken ? S_OK : S_FALSE;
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
