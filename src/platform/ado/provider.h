// Providers: what a connection string's `Provider` keyword chooses.
#pragma once

#include <string>
#include <string_view>

#include "platform/ado/ado.h"

namespace tessorin::platform {

// Makes a closed connection object of one provider; its Open receives the
// whole connection string.
using ProviderFactory = HRESULT (*)(RefPtr<Connection> &out);

// The provider used when a connection string names none.
inline constexpr std::u16string_view kDefaultProvider = u"ODBC";

// Looks a provider up by name, case-insensitively. Null when there is none.
ProviderFactory FindProvider(std::u16string_view name) noexcept;

}  // namespace tessorin::platform
