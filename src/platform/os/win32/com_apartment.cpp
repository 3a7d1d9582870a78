#include "platform/os/com_apartment.h"

#include "platform/os/win32/windows_api.h"
// After windows_api.h: objbase.h needs the types of <windows.h>.
#include <objbase.h>

namespace tessorin::platform {

std::int32_t EnterSingleThreadedApartment() noexcept {
    const ::HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (hr == RPC_E_CHANGED_MODE) return 1;
    return hr;
}

}  // namespace tessorin::platform
