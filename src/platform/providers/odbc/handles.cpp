// Freeing is the last thing done with a handle, so its failures have no one
// to go to: these calls bypass Check.
#include "platform/providers/odbc/handles.h"

#include "platform/providers/odbc/odbc_api.h"

namespace tessorin::platform::odbc {

void EnvironmentFree::operator()(void *environment) const noexcept {
    SQLFreeHandle(SQL_HANDLE_ENV, environment);
}

void ConnectionFree::operator()(void *connection) const noexcept {
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
}

void SessionEnd::operator()(void *connection) const noexcept {
    // A transaction the statements left open can keep a driver from
    // disconnecting; it is rolled back, as closing the connection would.
    if (!SQL_SUCCEEDED(SQLDisconnect(connection))) {
        SQLEndTran(SQL_HANDLE_DBC, connection, SQL_ROLLBACK);
        SQLDisconnect(connection);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, connection);
}

void StatementFree::operator()(void *statement) const noexcept {
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
}

}  // namespace tessorin::platform::odbc
