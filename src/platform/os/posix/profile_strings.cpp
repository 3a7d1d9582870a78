#include "platform/os/profile_strings.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform/os/posix/files/ini_file.h"
#include "platform/text/text_writer.h"

namespace tessorin::platform {

std::size_t ReadProfileString(const char16_t *file, const char16_t *section, const char16_t *key,
                              const char16_t *default_text, char16_t *buffer, std::size_t units) {
    // As many units as the buffer holds, one more than fits: the writer must
    // see whether its cut would split a surrogate pair.
    const std::optional<std::u16string> value =
        files::FindIniValue(files::IniPath(file), section, key, units);
    TextWriter writer(buffer, units);
    writer.Text(value ? std::u16string_view(*value) : std::u16string_view(default_text));
    return writer.Length();
}

}  // namespace tessorin::platform
