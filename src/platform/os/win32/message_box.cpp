#include "platform/os/message_box.h"

#include "platform/os/os_seams.h"
#include "platform/os/win32/windows_api.h"

namespace tessorin::platform {

void ShowMessageBox(const char16_t *text, const char16_t *caption) noexcept {
    if (seams::TakeMessageBox(text, caption)) return;
    // No owner window: the library has none, and the host's may be busy.
    MessageBoxW(nullptr, win32::Wide(text ? text : u""), caption ? win32::Wide(caption) : nullptr,
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

}  // namespace tessorin::platform
