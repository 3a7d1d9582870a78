// Message texts for statuses, where the system has one (FormatMessage's role).
#pragma once

#include <optional>
#include <string_view>

#include "platform/com/status.h"

namespace tessorin::platform {

// The system's text for `status`, or nullopt when it has none.
std::optional<std::u16string_view> SystemMessageText(HRESULT status) noexcept;

}  // namespace tessorin::platform
