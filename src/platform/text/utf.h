// Conversions between UTF-16 and UTF-8; ill-formed input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tessorin::platform {

constexpr bool IsHighSurrogate(char16_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char16_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::string ToUtf8(std::u16string_view text);
// By the library's rule (utf8.h, ReadWhole), which the snapshot's texts share.
std::u16string FromUtf8(std::string_view text);

// The position of the first surrogate in `text` that is not half of a pair,
// or npos when there is none.
std::size_t FindLoneSurrogate(std::u16string_view text) noexcept;

// The units before the first NUL: all of them when there is none.
std::size_t UnitsBeforeNul(std::u16string_view text) noexcept;
// Makes each such surrogate of `text[0, size)` U+FFFD, in place; the length
// stays.
void ReplaceLoneSurrogates(char16_t *text, std::size_t size) noexcept;

}  // namespace tessorin::platform
