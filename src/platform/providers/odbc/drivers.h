// What the provider knows of particular drivers, told apart by the library
// unixODBC loads for them.
#pragma once

#include <string_view>

#include "platform/ado/connection_string.h"

namespace tessorin::platform::odbc {

// The keyword by which the driver that `parsed` names (by Driver or DSN)
// takes its login timeout, for a driver that ignores SQL_ATTR_LOGIN_TIMEOUT;
// empty for every other driver and when unixODBC's configuration does not say
// which it is. `environment` is an SQLHENV. Throws std::bad_alloc.
std::u16string_view LoginTimeoutKeyword(void *environment, const ConnectionString &parsed);

}  // namespace tessorin::platform::odbc
