// The SQLite provider, embedded as the default one.
#pragma once

#include "platform/ado/ado.h"

namespace tessorin::platform::sqlite {

// A closed connection of the provider, as a ProviderFactory makes it.
HRESULT CreateSqliteConnection(RefPtr<Connection> &out) noexcept;

}  // namespace tessorin::platform::sqlite
