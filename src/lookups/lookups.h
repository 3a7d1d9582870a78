// The two configuration lookups behind ReadIni and ReadHKCUString. Both hold
// the library lock throughout and answer in the shared LookupBuffer.
#pragma once

#include <cstddef>

#include "core/limits.h"

namespace tessorin::lookups {

// Read-only and apart from LookupBuffer: what a host gets for a missing key.
inline constexpr char16_t kEmptyText[1] = {};

// Hosts rely on INI values being cut to 254 units.
inline constexpr std::size_t kIniValueUnits = core::kLookupUnits - 2;
// The room of 255 units; the last of the buffer's 256 is kept for the zero.
inline constexpr std::size_t kRegValueBytes = (core::kLookupUnits - 1) * sizeof(char16_t);

// Null arguments are a miss.
const char16_t *LookUpIniValue(const char16_t *file, const char16_t *section, const char16_t *key);
const char16_t *LookUpCurrentUserString(const char16_t *subkey, const char16_t *name);

}  // namespace tessorin::lookups
