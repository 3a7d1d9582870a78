#include "platform/com/error_info.h"

#include <new>

#include "platform/os/thread_state.h"

namespace tessorin::platform {

std::atomic<std::uint32_t> detail::g_threads_with_error_info{0};

namespace {

// Every change of a thread's object goes through here.
void Replace(ThreadState &state, ErrorInfo *info) noexcept {
    ErrorInfo *const old = state.errorInfo;
    state.errorInfo = info;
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
    // Without memory for the thread's state the object is not kept: it goes
    // with `info`.
    if (ThreadState *const state = info ? CurrentThreadState() : FoundThreadState())
        Replace(*state, info.Detach());
}

void detail::ClearThreadErrorInfo() noexcept {
    ThreadState *const state = FoundThreadState();
    if (state && state->errorInfo) Replace(*state, nullptr);
}

void DropThreadState(ThreadState &state) noexcept {
    if (state.errorInfo) Replace(state, nullptr);
}

HRESULT GetErrorInfo(RefPtr<ErrorInfo> &info) noexcept {
    ThreadState *const state = FoundThreadState();
    ErrorInfo *const taken = state ? state->errorInfo : nullptr;
    if (taken) {
        // Handed over with its reference, so not released here.
        state->errorInfo = nullptr;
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
