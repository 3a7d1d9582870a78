// The library's own texts for the statuses it makes itself, where the system
// has none.
#pragma once

#include <optional>
#include <string_view>

#include "platform/com/status.h"

namespace tessorin::platform {

std::optional<std::u16string_view> LibraryMessageText(HRESULT status) noexcept;

}  // namespace tessorin::platform
