// The narrow code pages a provider's description passes through: down into
// the system's ANSI code page, back as the library's locale reads it. On
// Linux code page 1251 stands in for the ANSI code page.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessorin::platform {

// Encodes at most `capacity` - 1 bytes of `text` and a NUL into `out`
// (WideCharToMultiByte with CP_ACP and no flags): a character the code page
// cannot hold becomes its default character, '?'. Returns the bytes written
// without the NUL.
std::size_t EncodeAnsiCodePage(std::u16string_view text, char *out, std::size_t capacity) noexcept;

// The character of `byte` in code page 1251 (MultiByteToWideChar with 1251),
// or 0 when there is none.
char16_t DecodeCodePage1251(unsigned char byte) noexcept;

}  // namespace tessorin::platform
