// Where tests put providers of their own before the built-in ones (answered as
// the other seams are; see platform/ado/ado_seams.h).
#pragma once

#include <string_view>

#include "platform/ado/provider.h"

namespace tessorin::platform::seams {

// A provider a test made, looked up before the built-in ones; null: none.
ProviderFactory TestProvider(std::u16string_view name) noexcept;

}  // namespace tessorin::platform::seams
