// Where tests make creating the data-access objects fail. The library a host
// loads answers "create it" (src/entry/shipped_seams.cpp); the test build
// links its own answers (tests/support/test_seams.cpp), so no hook ships.
#pragma once

#include "platform/com/status.h"

namespace tessorin::platform {

enum class ObjectClass { Connection, Recordset };

namespace seams {
// What creating an object of `cls` answers instead of creating it; S_OK: create it.
HRESULT CreationFault(ObjectClass cls) noexcept;
}  // namespace seams

}  // namespace tessorin::platform
