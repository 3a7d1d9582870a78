// Conversions between UTF-16 and UTF-8; ill-formed input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tessorin::platform {

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace tessorin::platform
