#include "platform/os/posix/files/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tessorin::platform {
namespace {

std::string HomeDirectory() {
    if (const char *home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    // A service started without HOME still has an entry in the password database.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> storage(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, storage.data(), storage.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return found->pw_dir;
    }
    return {};
}

}  // namespace

std::string ConfigDirectory() {
    // A relative XDG_CONFIG_HOME is invalid by the XDG rules and must be ignored.
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/tessorin";
    }
    std::string home = HomeDirectory();
    if (home.empty()) return {};
    return home + "/.config/tessorin";
}

}  // namespace tessorin::platform
