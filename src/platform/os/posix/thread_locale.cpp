#include "platform/os/thread_locale.h"

#include <locale.h>

namespace tessorin::platform {

Utf8ThreadLocale::Utf8ThreadLocale() noexcept {
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!utf8) return;
    utf8_ = utf8;
    previous_ = uselocale(utf8);
}

Utf8ThreadLocale::~Utf8ThreadLocale() {
    if (!utf8_) return;
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(utf8_));
}

}  // namespace tessorin::platform
