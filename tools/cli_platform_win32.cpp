#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "cli_platform.h"
#include "host/library.h"

namespace tessorin::cli {
namespace {

std::wstring FromUtf8(const std::string &text) {
    const std::u16string wide = host::FromUtf8(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string ToUtf8(const wchar_t *text, std::size_t units) {
    return host::ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(text), units));
}

// The output is UTF-8 with '\n' line ends, as on Linux: the streams go out
// byte for byte, and a console shows them as UTF-8.
const bool g_streams_set = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    return true;
}();

}  // namespace

const char kLibraryFileName[] = "tessorin.dll";

std::string ProgramDirectory() {
    wchar_t path[32768];
    const DWORD units = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    if (units == 0 || units >= std::size(path)) return "";
    std::string dir = ToUtf8(path, units);
    const auto slash = dir.find_last_of("\\/");
    return slash == std::string::npos ? "" : dir.erase(slash + 1);
}

// The library's notice is a message box here, which no stream can hold.
StandardErrorHold::StandardErrorHold() = default;
StandardErrorHold::~StandardErrorHold() = default;
std::string StandardErrorHold::Take() {
    return {};
}

bool StandardInputIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

std::FILE *OpenForReading(const std::string &path) {
    return _wfopen(FromUtf8(path).c_str(), L"rb");
}

std::optional<std::string> EnvironmentVariable(const std::string &name) {
    // Read from the process's own wide block: the C runtime's narrow copy holds the ANSI code page's.
    const std::wstring wide = FromUtf8(name);
    SetLastError(ERROR_SUCCESS);
    DWORD units = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (units == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(units, L'\0');
    units = GetEnvironmentVariableW(wide.c_str(), value.data(), units);
    if (units == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return ToUtf8(value.c_str(), units < value.size() ? units : 0);
}

char **Utf8Arguments(int argc, char **argv) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide || count != argc) return argv;
    static std::vector<std::string> strings;
    static std::vector<char *> pointers;
    for (int i = 0; i < count; ++i) strings.push_back(ToUtf8(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    for (std::string &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers.data();
}

}  // namespace tessorin::cli
