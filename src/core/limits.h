// The sizes the host may rely on.
#pragma once

#include <cstdint>

namespace tessorin::core {

inline constexpr std::int32_t kConnectionSlots = 256;
inline constexpr std::int32_t kCursorSlots = 1024;
inline constexpr std::int32_t kErrorTextUnits = 1024;
inline constexpr std::int32_t kValueTextUnits = 1024;
inline constexpr std::int32_t kLookupUnits = 256;

// The lock every process of the library shares.
inline constexpr char kLibraryLockName[] = "KOVA-ADODB";

}  // namespace tessorin::core
