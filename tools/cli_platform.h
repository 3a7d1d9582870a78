// The operating-system calls of tessorin-cli, apart: another system needs only another
// cli_platform_*.cpp.
#pragma once

#include <string>

namespace tessorin::cli {

class SharedLibrary {
public:
    SharedLibrary() = default;
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;
    ~SharedLibrary();

    // On failure says why in `error`.
    bool Open(const std::string &path, std::string &error);
    // Null when the library lacks `name`.
    void *Symbol(const char *name) const;

private:
    void *handle_ = nullptr;
};

// The library's file name on this system.
extern const char kLibraryFileName[];

// The folder of this program's executable with its trailing separator, or "" when unknown.
std::string ProgramDirectory();

// Whether a person may be typing: a shell prompts only then.
bool StandardInputIsTerminal();

}  // namespace tessorin::cli
