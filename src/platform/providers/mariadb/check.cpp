#include "platform/providers/mariadb/check.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include "platform/text/utf.h"

namespace tessorin::platform::mariadb {
namespace {

// MySQL's counterpart of ER_STATEMENT_TIMEOUT, which MariaDB's headers lack.
constexpr std::int32_t kMysqlQueryTimeout = 3024;

}  // namespace

Message MessageOf(MYSQL *session) {
    const unsigned number = mysql_errno(session);
    const char *sqlstate = mysql_sqlstate(session);
    const char *text = mysql_error(session);
    // Never 0, which reads "No errors.": a failure without a number is one of the client's.
    return MessageOf(number ? static_cast<std::int32_t>(number) : CR_UNKNOWN_ERROR,
                     text && *text ? text : "Connector/C failed without saying why.",
                     sqlstate && *sqlstate ? sqlstate : "HY000");
}

Message MessageOf(std::int32_t code, std::string_view text, std::string_view sqlstate) {
    Message message;
    message.sqlstate = sqlstate;
    message.native = code;
    std::string line = message.sqlstate + ": ";
    line += text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    message.text = FromUtf8(line);
    return message;
}

bool IsStatementTimeout(const Message &error) noexcept {
    return error.native == ER_STATEMENT_TIMEOUT || error.native == kMysqlQueryTimeout;
}

HRESULT StatusOf(const Message &error) noexcept {
    if (IsStatementTimeout(error)) return DB_E_ABORTLIMITREACHED;
    if (error.sqlstate.starts_with("42")) return DB_E_ERRORSINCOMMAND;
    return E_FAIL;
}

}  // namespace tessorin::platform::mariadb
