#include "platform/providers/ado/check.h"

#include <new>
#include <optional>
#include <string>

#include "platform/com/error_info.h"
#include "platform/providers/ado/handles.h"

namespace tessorin::platform::ado {
namespace {

// ADO's description of the failure: nullopt when it vouches for none or gives none.
std::optional<std::u16string> SystemDescription(::IUnknown *object, const ::GUID &iid) {
    if (!object) return std::nullopt;
    ComRef<::ISupportErrorInfo> support;
    if (object->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()) < 0 || !support) return std::nullopt;
    if (support->InterfaceSupportsErrorInfo(iid) != 0) return std::nullopt;
    ComRef<::IErrorInfo> info;
    if (::GetErrorInfo(0, info.Out()) != 0 || !info) return std::nullopt;
    ::BSTR text = nullptr;
    if (info->GetDescription(&text) < 0 || !text) return std::nullopt;
    std::u16string description(reinterpret_cast<const char16_t *>(text), ::SysStringLen(text));
    ::SysFreeString(text);
    return description;
}

}  // namespace

HRESULT Checked(::HRESULT status, ::IUnknown *object, const ::GUID &iid) noexcept {
    if (status >= 0) return status;
    try {
        if (std::optional<std::u16string> description = SystemDescription(object, iid))
            SetErrorInfo(MakeRef<DescribedErrorInfo>(std::move(description)));
    } catch (const std::bad_alloc &) {
        // The status alone still tells the failure.
    }
    return status;
}

}  // namespace tessorin::platform::ado
