// Values of INI files. A lookup reads the file once, front to back, stops as
// soon as the answer is known and keeps no more of it than the answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessorin::platform::files {

// Where `file` is looked for: a name without '/' in the configuration folder,
// any other path as given. Empty when there is no such place.
std::string IniPath(std::u16string_view file);

// The value of the first `key` in the first section named `section`, cut to
// its first `max_units` units; nothing when the file, the section or the key
// is missing.
std::optional<std::u16string> FindIniValue(const std::string &path, std::u16string_view section,
                                           std::u16string_view key, std::size_t max_units);

}  // namespace tessorin::platform::files
