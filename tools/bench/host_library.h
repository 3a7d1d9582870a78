// The library as a host sees it (host/library.h), and what the workloads do with its texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/library.h"
#include "tessorin.h"

namespace tessorin_bench {

using HostLibrary = tessorin::host::Exports;
using tessorin::host::FromUtf8;
using tessorin::host::ToUtf8;

// The number the library leaves on a cursor walked past its last row.
inline constexpr std::int32_t kLastRecord = 6;

// Loads the library once for the process; exits with a message when it cannot.
const HostLibrary &LoadLibrary(const std::string &path);

// The copy of libtessorin.so beside this program.
std::string LibraryBesideProgram();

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
