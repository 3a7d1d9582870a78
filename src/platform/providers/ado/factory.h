// The system's ADO, for every Provider name that is not built in and for
// ADO's ODBC bridge: built on Windows only.
#pragma once

#include "platform/ado/ado.h"

namespace tessorin::platform::ado {

// A closed connection of the provider, as a ProviderFactory makes it.
HRESULT CreateAdoConnection(RefPtr<Connection> &out) noexcept;

}  // namespace tessorin::platform::ado
