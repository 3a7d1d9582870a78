// The PostgreSQL provider, over libpq.
#pragma once

#include "platform/ado/ado.h"

namespace tessorin::platform::postgresql {

// A closed connection of the provider, as a ProviderFactory makes it.
HRESULT CreatePostgresConnection(RefPtr<Connection> &out) noexcept;

}  // namespace tessorin::platform::postgresql
