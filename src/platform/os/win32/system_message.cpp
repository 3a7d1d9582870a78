#include "platform/os/system_message.h"

#include <iterator>

#include "platform/os/win32/windows_api.h"

namespace tessorin::platform {

std::optional<std::u16string> SystemMessageText(std::int32_t status) {
    wchar_t buffer[1024];
    const DWORD units =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(status), 0, buffer, DWORD(std::size(buffer)), nullptr);
    if (units > 0) return std::u16string(reinterpret_cast<const char16_t *>(buffer), units);
    return std::nullopt;
}

}  // namespace tessorin::platform
