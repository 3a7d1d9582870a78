// What "the same name" means to both lookups: blanks are space and tab, and
// letters compare without regard to case.
#pragma once

#include <string_view>

namespace tessorin::platform::files {

constexpr bool IsBlank(char16_t unit) noexcept {
    return unit == u' ' || unit == u'\t';
}

std::u16string_view TrimBlanks(std::u16string_view text) noexcept;

// Lower case for ASCII, Latin-1 and basic Cyrillic letters; any other unit as it is.
char16_t FoldCase(char16_t unit) noexcept;

bool SameName(std::u16string_view a, std::u16string_view b) noexcept;

}  // namespace tessorin::platform::files
