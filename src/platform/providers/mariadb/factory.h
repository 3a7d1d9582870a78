// The MariaDB provider (also named MySQL), over MariaDB Connector/C.
#pragma once

#include "platform/ado/ado.h"

namespace tessorin::platform::mariadb {

// A closed connection of the provider, as a ProviderFactory makes it.
HRESULT CreateMariaDbConnection(RefPtr<Connection> &out) noexcept;

}  // namespace tessorin::platform::mariadb
