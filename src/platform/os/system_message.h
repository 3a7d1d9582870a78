// Message texts for statuses, where the system has one (FormatMessage's role).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessorin::platform {

// The system's text for `status`, or nullopt when it has none. Windows' text
// comes from the system's message tables and so differs between Windows
// versions and Wine; Linux keeps none.
std::optional<std::u16string> SystemMessageText(std::int32_t status);

}  // namespace tessorin::platform
