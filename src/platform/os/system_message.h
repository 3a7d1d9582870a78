// Message texts for statuses, where the system has one (FormatMessage's role).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/status.h"

namespace tessorin::platform {

// The system's text for `status`, or nullopt when it has none. Windows' text
// comes from the system's message tables and so differs between Windows
// versions, Wine and the library's own table, which serves where neither has one.
std::optional<std::u16string> SystemMessageText(HRESULT status);

// The library's own text for the statuses it makes itself, or nullopt.
std::optional<std::u16string_view> LibraryMessageText(HRESULT status) noexcept;

}  // namespace tessorin::platform
