/*
 * Loads, searches and unloads a DLL through the Win32 loader, turning the UTF-8 path into UTF-16
 * on the way in and the system's reason into UTF-8 on the way out.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "host/library.h"

namespace tessorin::host::system {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide text is UTF-16");

void *Open(const std::string &path, std::string &error) {
    const std::u16string wide = FromUtf8(path);
    HMODULE library = LoadLibraryW(reinterpret_cast<const wchar_t *>(wide.c_str()));
    if (library) return library;
    // Read at once, before another call can overwrite the thread's last error.
    const DWORD code = GetLastError();
    wchar_t reason[512];
    // System messages end in a line break, trimmed below; without a message `units` is 0 and the
    // bare code is reported.
    DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                 reason, 512, nullptr);
    while (units > 0 && (reason[units - 1] == L'\n' || reason[units - 1] == L'\r')) --units;
    error = "cannot load " + path + ": " +
            (units > 0 ? ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(reason), units))
                       : "error " + std::to_string(code));
    return nullptr;
}

void *Symbol(void *library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void Close(void *library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace tessorin::host::system
