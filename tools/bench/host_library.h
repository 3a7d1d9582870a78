// The library as a host sees it: libtessorin.so loaded at run time, reached only through its exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessorin.h"

namespace tessorin_bench {

struct HostLibrary {
    decltype(&::cAdoDBConnect) connect = nullptr;
    decltype(&::cAdoDBDisconnect) disconnect = nullptr;
    decltype(&::cAdoDBCursorOpen) cursorOpen = nullptr;
    decltype(&::cAdoDBCursorRows) cursorRows = nullptr;
    decltype(&::cAdoDBCursorClose) cursorClose = nullptr;
    decltype(&::cAdoDBCursorFetchRow) fetchRow = nullptr;
    decltype(&::cAdoDBGetRowField) getRowField = nullptr;
    decltype(&::cGetAdoDBErrorNumber) connectionErrorNumber = nullptr;
    decltype(&::cGetAdoDBErrorDescription) connectionErrorDescription = nullptr;
    decltype(&::cGetCursorErrorNumber) cursorErrorNumber = nullptr;
    decltype(&::cGetCursorErrorDescription) cursorErrorDescription = nullptr;
    decltype(&::cAdoDBVersion) version = nullptr;
};

// The number the library leaves on a cursor walked past its last row.
inline constexpr std::int32_t kLastRecord = 6;

// Loads the library once for the process; exits with a message when it cannot.
const HostLibrary &LoadLibrary(const std::string &path);

// The copy of libtessorin.so beside this program.
std::string LibraryBesideProgram();

std::string ToUtf8(const TsrChar *text);
std::u16string FromUtf8(std::string_view text);

// What a host does with each text it is handed: finds its end and copies its units out.
inline std::size_t CopyUnits(const TsrChar *text, TsrChar *host) noexcept {
    std::size_t n = 0;
    while (text[n]) {
        host[n] = text[n];
        ++n;
    }
    host[n] = 0;
    return n;
}

// Room for the longest text the library hands out (1023 units and the NUL).
inline constexpr std::size_t kHostBufferUnits = 1024;

}  // namespace tessorin_bench
