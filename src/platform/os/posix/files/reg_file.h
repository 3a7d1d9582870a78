// The current user's settings store: one file in the registry editor's export
// format, imported afresh for every query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessorin::platform::files {

// ${XDG_CONFIG_HOME:-$HOME/.config}/tessorin/HKCU.reg; empty when no home folder is known.
std::string CurrentUserStorePath();

struct RegQuery {
    bool keyFound = false;
    bool valueFound = false;
    // Bytes the value holds: exact up to the capacity asked for, beyond it
    // only known to exceed it.
    std::size_t size = 0;
    // Its first bytes, at most the capacity.
    std::vector<std::uint8_t> data;
};

// The key `subkey` below HKEY_CURRENT_USER and its value `name` ("" the
// default value) as the registry would hold them after importing the file at
// `path`. A file that is missing or does not start with a known header holds
// no key at all.
RegQuery QueryRegValue(const std::string &path, std::u16string_view subkey, std::u16string_view name,
                       std::size_t capacity);

}  // namespace tessorin::platform::files
