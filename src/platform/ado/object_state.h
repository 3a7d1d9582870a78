// Texts of the failures that come from an object's state, not from a database:
// they set the error object only and leave Errors alone.
#pragma once

#include <string_view>

namespace tessorin::platform {

inline constexpr std::u16string_view kClosedText = u"The operation needs an open object.";
inline constexpr std::u16string_view kOpenText = u"The operation needs a closed object.";
inline constexpr std::u16string_view kNoRowText = u"There is no current row.";

}  // namespace tessorin::platform
