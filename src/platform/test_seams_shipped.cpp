#include "platform/test_seams.h"

namespace tessorin::platform::seams {

HRESULT CreationFault(ObjectClass) noexcept { return S_OK; }
HRESULT StartupFault() noexcept { return S_OK; }
bool TakeMessageBox(const char16_t *, const char16_t *) noexcept { return false; }
ProviderFactory TestProvider(std::u16string_view) noexcept { return nullptr; }

}  // namespace tessorin::platform::seams
