// Windows code page 1251, which stands in for the system's narrow code page.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessorin::core {

// Encodes at most `capacity` - 1 bytes of `text` and a NUL into `out`; a
// character the code page cannot hold becomes '?'. Returns the bytes written
// without the NUL.
std::size_t EncodeCodePage1251(std::u16string_view text, char *out, std::size_t capacity) noexcept;

// The character of `byte`, or 0 for the one byte the code page leaves undefined.
char16_t DecodeCodePage1251(unsigned char byte) noexcept;

}  // namespace tessorin::core
