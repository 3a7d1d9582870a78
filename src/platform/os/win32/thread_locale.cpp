// odbc32 takes the wide API from every driver: no thread locale is involved.
#include "platform/os/thread_locale.h"

namespace tessorin::platform {

Utf8ThreadLocale::Utf8ThreadLocale() noexcept = default;
Utf8ThreadLocale::~Utf8ThreadLocale() = default;

}  // namespace tessorin::platform
