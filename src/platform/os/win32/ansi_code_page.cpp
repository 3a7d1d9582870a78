#include "platform/os/ansi_code_page.h"

#include <algorithm>

#include "platform/os/win32/windows_api.h"
#include "platform/text/utf.h"

namespace tessorin::platform {

std::size_t EncodeAnsiCodePage(std::u16string_view text, char *out, std::size_t capacity) noexcept {
    if (capacity == 0) return 0;
    const int room = static_cast<int>(std::min<std::size_t>(capacity - 1, 0x7FFFFFFF));
    // A pair may come out as one byte, so twice the room of units may fit;
    // a multi-byte code page fits fewer, and the conversion says so.
    std::size_t units = std::min(text.size(), 2 * static_cast<std::size_t>(room));
    while (units > 0) {
        if (units < text.size() && IsHighSurrogate(text[units - 1]) && IsLowSurrogate(text[units])) --units;
        const wchar_t *source = win32::Wide(text.data());
        const int bytes =
            WideCharToMultiByte(CP_ACP, 0, source, static_cast<int>(units), out, room, nullptr, nullptr);
        if (bytes > 0) {
            out[bytes] = '\0';
            return static_cast<std::size_t>(bytes);
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        const int needed =
            WideCharToMultiByte(CP_ACP, 0, source, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
        if (needed <= room) break;
        // Fewer units in proportion, at least one fewer.
        const std::size_t fewer =
            static_cast<std::size_t>(static_cast<unsigned long long>(units) * room / needed);
        units = fewer < units ? fewer : units - 1;
    }
    out[0] = '\0';
    return 0;
}

char16_t DecodeCodePage1251(unsigned char byte) noexcept {
    const char narrow = static_cast<char>(byte);
    wchar_t unit = 0;
    return MultiByteToWideChar(1251, 0, &narrow, 1, &unit, 1) == 1 ? static_cast<char16_t>(unit) : 0;
}

}  // namespace tessorin::platform
