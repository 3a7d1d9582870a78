#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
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

// In a pipe or a file the output is UTF-8 with '\n' line ends, as on Linux, byte for byte. The
// console's code page is left alone: a console is written in UTF-16 (WriteConsole below).
const bool g_streams_set = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();

// The handle when it is a console's, else null.
HANDLE ConsoleHandle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle && GetConsoleMode(handle, &mode) ? handle : nullptr;
}

void WriteTo(DWORD which, std::FILE *stream, std::string_view text) {
    const HANDLE console = ConsoleHandle(which);
    if (!console) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    std::fflush(stream);
    const std::wstring wide = FromUtf8(std::string(text));
    // A console takes a bounded amount a call; a pair is never split between two calls.
    constexpr std::size_t kChunk = 8192;
    for (std::size_t at = 0; at < wide.size();) {
        std::size_t units = std::min(kChunk, wide.size() - at);
        if (units < wide.size() - at && wide[at + units - 1] >= 0xD800 && wide[at + units - 1] <= 0xDBFF)
            --units;
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + at, DWORD(units), &written, nullptr) || written == 0)
            return;
        at += written;
    }
}

// What ReadConsoleW gave past the last line handed out.
std::wstring g_console_input;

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

void WriteOutput(std::string_view text) {
    WriteTo(STD_OUTPUT_HANDLE, stdout, text);
}

void WriteError(std::string_view text) {
    WriteTo(STD_ERROR_HANDLE, stderr, text);
}

bool ReadInputLine(std::string &line) {
    const HANDLE console = ConsoleHandle(STD_INPUT_HANDLE);
    if (!console) return static_cast<bool>(std::getline(std::cin, line));
    // Whole lines are converted, so a pair read in two calls stays one character.
    std::size_t end;
    while ((end = g_console_input.find(L'\n')) == std::wstring::npos) {
        wchar_t units[4096];
        DWORD read = 0;
        if (!ReadConsoleW(console, units, DWORD(std::size(units)), &read, nullptr) || read == 0) break;
        g_console_input.append(units, read);
    }
    std::wstring wide = g_console_input.substr(0, end);
    g_console_input.erase(0, end == std::wstring::npos ? end : end + 1);
    if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
    // Ctrl+Z at the start of a line ends a console's input, as the C runtime reads it.
    if (wide.starts_with(L'\x1A') || (wide.empty() && end == std::wstring::npos)) {
        g_console_input.clear();
        return false;
    }
    line = ToUtf8(wide.c_str(), wide.size());
    return true;
}

}  // namespace tessorin::cli
