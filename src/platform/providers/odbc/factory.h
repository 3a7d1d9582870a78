// The ODBC provider, the default one: any driver unixODBC knows, through its
// wide-character API.
#pragma once

#include "platform/ado/ado.h"

namespace tessorin::platform::odbc {

// A closed connection of the provider, as a ProviderFactory makes it.
HRESULT CreateOdbcConnection(RefPtr<Connection> &out) noexcept;

}  // namespace tessorin::platform::odbc
