// The ODBC headers, which on Windows need <windows.h> first: through the one
// wrapper that keeps the layer's COM-like names (platform/os/win32/windows_api.h).
#pragma once

#ifdef _WIN32
#include "platform/os/win32/windows_api.h"
#endif
#include <sql.h>
#include <sqlext.h>
