// Owners of Connector/C's objects, so that every path out of a call releases them.
#pragma once

#include <mysql.h>

#include <memory>

namespace tessorin::platform::mariadb {

struct SessionCloser {
    // Its goodbye is one short packet; a socket given up takes it at once.
    void operator()(MYSQL *session) const noexcept { mysql_close(session); }
};

using SessionHandle = std::unique_ptr<MYSQL, SessionCloser>;

}  // namespace tessorin::platform::mariadb
