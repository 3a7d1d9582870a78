// Owners of ODBC handles, so that every path out of a call frees them. They
// hold void *, which SQLHANDLE is, as <sql.h> stays out of the headers.
#pragma once

#include <memory>

namespace tessorin::platform::odbc {

struct EnvironmentFree {
    void operator()(void *environment) const noexcept;
};
// For a connection handle that is not connected.
struct ConnectionFree {
    void operator()(void *connection) const noexcept;
};
// For a connected one: the driver manager frees only a disconnected handle.
struct SessionEnd {
    void operator()(void *connection) const noexcept;
};
struct StatementFree {
    void operator()(void *statement) const noexcept;
};

using EnvironmentHandle = std::unique_ptr<void, EnvironmentFree>;
using ConnectionHandle = std::unique_ptr<void, ConnectionFree>;
using SessionHandle = std::unique_ptr<void, SessionEnd>;
using StatementHandle = std::unique_ptr<void, StatementFree>;

}  // namespace tessorin::platform::odbc
