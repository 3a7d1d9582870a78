// Where the library's own configuration lives on Linux: the INI files of bare
// names and the settings store that stand in for Windows' own services
// (os/profile_strings.h, os/settings_store.h). Windows has no such folder.
#pragma once

#include <string>

namespace tessorin::platform {

// ${XDG_CONFIG_HOME:-$HOME/.config}/tessorin, XDG_CONFIG_HOME counting only
// when it is an absolute path; empty when no home folder is known.
std::string ConfigDirectory();

}  // namespace tessorin::platform
