#include "platform/os/profile_strings.h"

#include "platform/os/win32/windows_api.h"

namespace tessorin::platform {

std::size_t ReadProfileString(const char16_t *file, const char16_t *section, const char16_t *key,
                              const char16_t *default_text, char16_t *buffer, std::size_t units) {
    using win32::Wide;
    return GetPrivateProfileStringW(Wide(section), Wide(key), Wide(default_text), Wide(buffer),
                                    static_cast<DWORD>(units), Wide(file));
}

}  // namespace tessorin::platform
