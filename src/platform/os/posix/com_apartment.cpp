#include "platform/os/com_apartment.h"

namespace tessorin::platform {

std::int32_t EnterSingleThreadedApartment() noexcept {
    return 1;
}

}  // namespace tessorin::platform
