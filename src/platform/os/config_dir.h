// Where the library's own configuration lives.
#pragma once

#include <string>

namespace tessorin::platform {

// ${XDG_CONFIG_HOME:-$HOME/.config}/tessorin, XDG_CONFIG_HOME counting only
// when it is an absolute path; empty when no home folder is known.
std::string ConfigDirectory();

}  // namespace tessorin::platform
