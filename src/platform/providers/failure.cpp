#include "platform/providers/failure.h"

#include <new>
#include <string>

#include "platform/com/error_info.h"

namespace tessorin::platform {

HRESULT Fail(OwnNative native, HRESULT status, std::u16string_view description,
             ErrorCollection &errors) noexcept {
    return Report(status, native == OwnNative::Status ? status : 0, description, errors);
}

HRESULT FailOutOfMemory(OwnNative native, ErrorCollection &errors) noexcept {
    return Fail(native, E_OUTOFMEMORY, kOutOfMemoryText, errors);
}

HRESULT Report(HRESULT status, std::int32_t native, std::u16string_view description,
               ErrorCollection &errors) noexcept {
    errors.Clear();
    try {
        errors.Add(native, std::u16string(description), status);
    } catch (const std::bad_alloc &) {
        return ReportBare(status, errors);
    }
    return FailWith(status, description);
}

HRESULT ReportBare(HRESULT status, ErrorCollection &errors) noexcept {
    errors.Clear();
    SetErrorInfo(nullptr);
    return status;
}

}  // namespace tessorin::platform
