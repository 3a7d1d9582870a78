// Values of INI files, as the system's profile strings give them.
#pragma once

#include <cstddef>

namespace tessorin::platform {

// GetPrivateProfileStringW's contract: the value of `key` in `section` of
// `file`, or `default_text` when there is none, cut to `units` - 1 units
// (`units` at least 2) and written to `buffer` with its zero. Returns the
// units written before the zero.
//
// Windows itself resolves `file`: a name without a folder lives in the
// Windows folder. The Linux stand-in reads it with lookups/ini_file.h, a bare
// name in the library's configuration folder (os/posix/files/config_dir.h), and never
// cuts a surrogate pair in two.
std::size_t ReadProfileString(const char16_t *file, const char16_t *section, const char16_t *key,
                              const char16_t *default_text, char16_t *buffer, std::size_t units);

}  // namespace tessorin::platform
