#include "platform/os/system_message.h"

namespace tessorin::platform {

// No system here keeps texts for these statuses.
std::optional<std::u16string> SystemMessageText(std::int32_t) {
    return std::nullopt;
}

}  // namespace tessorin::platform
