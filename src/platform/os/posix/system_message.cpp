#include "platform/os/system_message.h"

namespace tessorin::platform {

// No system here keeps texts for these statuses.
std::optional<std::u16string> SystemMessageText(HRESULT status) {
    if (const auto text = LibraryMessageText(status)) return std::u16string(*text);
    return std::nullopt;
}

}  // namespace tessorin::platform
