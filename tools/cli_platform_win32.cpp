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

namespace tessorin::cli {
namespace {

std::wstring FromUtf8(const std::string &text) {
    if (text.empty()) return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), units);
    return wide;
}

std::string ToUtf8(const wchar_t *text, std::size_t units) {
    if (units == 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, int(units), nullptr, 0, nullptr, nullptr);
    std::string narrow(std::size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, int(units), narrow.data(), bytes, nullptr, nullptr);
    return narrow;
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

SharedLibrary::~SharedLibrary() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool SharedLibrary::Open(const std::string &path, std::string &error) {
    handle_ = LoadLibraryW(FromUtf8(path).c_str());
    if (handle_) return true;
    const DWORD code = GetLastError();
    wchar_t reason[512];
    DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                 reason, 512, nullptr);
    while (units > 0 && (reason[units - 1] == L'\n' || reason[units - 1] == L'\r')) --units;
    error =
        "cannot load " + path + ": " + (units > 0 ? ToUtf8(reason, units) : "error " + std::to_string(code));
    return false;
}

void *SharedLibrary::Symbol(const char *name) const {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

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
