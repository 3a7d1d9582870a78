// The one way into <windows.h>: every file that needs it includes this header
// instead, and none includes <windows.h> itself.
//
// The data-access layer's COM-like names (platform/com/status.h, variant.h)
// are constants of namespace tessorin::platform, and <windows.h> makes some of
// the same names macros, which would rewrite every later use of them. This
// header takes those macros away again, so that after it S_OK, E_FAIL and the
// rest always mean the layer's own constants. A Windows status is spelt with
// the layer's names, never with a Windows macro; Windows' own types (HRESULT,
// SYSTEMTIME, ...) stay in the global namespace, so inside tessorin::platform
// the unqualified names are the layer's and ::NAME is Windows'.
#pragma once

#ifndef _WIN32
#error "platform/os/win32/windows_api.h is for Windows builds only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Each name below is a constant of platform/com: keep the list in step.
#undef S_OK
#undef S_FALSE
#undef E_NOTIMPL
#undef E_NOINTERFACE
#undef E_POINTER
#undef E_FAIL
#undef E_UNEXPECTED
#undef E_OUTOFMEMORY
#undef E_INVALIDARG
#undef DISP_E_TYPEMISMATCH
#undef DISP_E_OVERFLOW
#undef CO_E_NOTINITIALIZED
#undef VARIANT_TRUE
#undef VARIANT_FALSE
#undef DECIMAL_NEG

namespace tessorin::platform::win32 {

// UTF-16 text as the wide API takes it: char16_t and wchar_t are both 2 bytes here.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline const wchar_t *Wide(const char16_t *text) noexcept {
    return reinterpret_cast<const wchar_t *>(text);
}
inline wchar_t *Wide(char16_t *text) noexcept {
    return reinterpret_cast<wchar_t *>(text);
}

}  // namespace tessorin::platform::win32
