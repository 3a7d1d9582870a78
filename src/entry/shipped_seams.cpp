// The answers of the test seams in the library a host loads: behave normally.
#include "platform/ado/ado_seams.h"
#include "platform/com/com_seams.h"
#include "platform/os/os_seams.h"
#include "platform/providers/provider_seams.h"

namespace tessorin::platform::seams {

HRESULT CreationFault(ObjectClass) noexcept {
    return S_OK;
}
HRESULT StartupFault() noexcept {
    return S_OK;
}
bool TakeMessageBox(const char16_t *, const char16_t *) noexcept {
    return false;
}
unsigned NamedLockLookMilliseconds() noexcept {
    return 20;
}
ProviderFactory TestProvider(std::u16string_view) noexcept {
    return nullptr;
}

}  // namespace tessorin::platform::seams
