// The other end of the console checks of tests/windows/run.sh: runs a program in this process's
// console, then writes what the console's screen holds, one UTF-8 line a row, to a file. Wine's
// conhost puts a character beyond U+FFFF on its terminal as one U+FFFD for each half of the pair,
// though its screen holds the pair, as a Windows console's does; this reads the screen.
//
//   tessorin_console_probe.exe OUT-FILE PROGRAM [ARGUMENT...]
#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/win32/windows_api.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace {

// As CommandLineToArgvW reads it back: quoted, with the quotes and backslashes before them escaped.
std::wstring Quoted(const std::wstring &argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::string Utf8(const wchar_t *text, int units) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 3) return 2;
    std::wstring command;
    for (int i = 2; i < count; ++i) command += (i > 2 ? L" " : L"") + Quoted(arguments[i]);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 3;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 4;
    GetExitCodeProcess(process.hProcess, &status);

    const HANDLE screen = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return 5;
    std::FILE *out = _wfopen(arguments[1], L"wb");
    if (!out) return 6;
    std::vector<wchar_t> row(info.dwSize.X);
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(screen, row.data(), DWORD(row.size()), COORD{0, y}, &read)) break;
        while (read > 0 && row[read - 1] == L' ') --read;
        const std::string line = Utf8(row.data(), int(read)) + "\n";
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fclose(out);
    return int(status);
}
