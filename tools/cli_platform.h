// The operating-system calls of tessorin-cli, apart: another system needs only another
// cli_platform_*.cpp.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tessorin::cli {

// The library's file name on this system.
extern const char kLibraryFileName[];

// The folder of this program's executable with its trailing separator, or "" when unknown.
std::string ProgramDirectory();

// Holds what this process writes on standard error from construction to Take(), where the system
// lets it (POSIX); elsewhere it holds nothing and the writes go out as usual. Single-threaded use.
class StandardErrorHold {
public:
    StandardErrorHold();
    StandardErrorHold(const StandardErrorHold &) = delete;
    StandardErrorHold &operator=(const StandardErrorHold &) = delete;
    ~StandardErrorHold();

    // Puts standard error back and returns what was held.
    std::string Take();

private:
    int saved_ = -1;
    int read_end_ = -1;
};

// Whether a person may be typing: a shell prompts only then.
bool StandardInputIsTerminal();

// Writes UTF-8 `text` on standard output or standard error: bytes as they stand, but in a Windows
// console as its own UTF-16, which shows every character whatever the console's code page.
void WriteOutput(std::string_view text);
void WriteError(std::string_view text);

// The next line of standard input in UTF-8 without its line end; false at the end of input. A
// Windows console's is read as UTF-16, not in its code page.
bool ReadInputLine(std::string &line);

// Opens the file at `path` (UTF-8) to read bytes; null, with errno set, when it cannot.
std::FILE *OpenForReading(const std::string &path);

// The environment variable `name` (UTF-8) in UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string &name);

// The program's arguments in UTF-8, as `main` got them on a system that passes UTF-8, and
// read again from the wide command line on Windows, where `main` gets the ANSI code page's.
// The strings live as long as the program.
char **Utf8Arguments(int argc, char **argv);

}  // namespace tessorin::cli
