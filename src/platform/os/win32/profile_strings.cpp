#include "platform/os/profile_strings.h"

#include "platform/os/win32/windows_api.h"

namespace tessorin::platform {

std::size_t ReadProfileString(const char16_t *file, const char16_t *section, const char16_t *key,
                              const char16_t *default_text, char16_t *buffer, std::size_t units) {
    using win32::Wide;
    // No file has a longer name, and Wine's GetPrivateProfileStringW overflows its stack on one
    // of about 520 units: a miss, which gives the default.
    std::size_t length = 0;
    while (file[length] && length < MAX_PATH) ++length;
    if (length >= MAX_PATH) {
        const char16_t *text = default_text ? default_text : u"";
        std::size_t written = 0;
        for (; text[written] && written + 1 < units; ++written) buffer[written] = text[written];
        buffer[written] = u'\0';
        return written;
    }
    return GetPrivateProfileStringW(Wide(section), Wide(key), Wide(default_text), Wide(buffer),
                                    static_cast<DWORD>(units), Wide(file));
}

}  // namespace tessorin::platform
