#include "platform/providers/postgresql/check.h"

#include <cstring>
#include <new>

#include "platform/providers/postgresql/handles.h"
#include "platform/text/utf.h"

namespace tessorin::platform::postgresql {
namespace {

// What libpq's own messages count as: they tell of a connection that could not
// be made, or of one that failed.
constexpr std::string_view kConnectFailed = "08001";
constexpr std::string_view kConnectionFailed = "08006";
constexpr std::string_view kQueryCanceled = "57014";

bool IsStateChar(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

bool IsSqlstate(std::string_view text) noexcept {
    if (text.size() != 5) return false;
    for (char c : text)
        if (!IsStateChar(c)) return false;
    return true;
}

bool IsIdentifier(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// "LOCATION:  function, file.c:123", its first word in the reader's language:
// where in the server's source the message was raised, of no use to a host.
bool IsLocationLine(std::string_view line) noexcept {
    const std::size_t label = line.find(":  ");
    if (label == std::string_view::npos || label == 0 ||
        line.substr(0, label).find(' ') != std::string_view::npos)
        return false;
    const std::string_view rest = line.substr(label + 3);
    const std::size_t comma = rest.find(", ");
    if (comma == std::string_view::npos || !IsIdentifier(rest.substr(0, comma))) return false;
    const std::string_view place = rest.substr(comma + 2);
    const std::size_t colon = place.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == place.size() ||
        place.substr(0, colon).find(' ') != std::string_view::npos)
        return false;
    for (char c : place.substr(colon + 1))
        if (c < '0' || c > '9') return false;
    return true;
}

// The text without trailing line ends, and without LOCATION lines when asked.
std::u16string Cleaned(std::string_view text, bool drop_locations) {
    std::string kept;
    kept.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!drop_locations || !IsLocationLine(line)) {
            if (!kept.empty()) kept += '\n';
            kept += line;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == ' ')) kept.pop_back();
    return FromUtf8(kept);
}

// The first "SEVERITY:  SQLSTATE: " of a verbose text.
std::string_view FirstSqlstate(std::string_view text) noexcept {
    for (std::size_t at = text.find(":  "); at != std::string_view::npos; at = text.find(":  ", at + 1)) {
        const std::string_view candidate = text.substr(at + 3, 5);
        if (IsSqlstate(candidate) && text.substr(at + 8, 2) == ": ") return candidate;
    }
    return {};
}

void Assign(Message &message, std::string_view sqlstate, Phase phase) {
    if (IsSqlstate(sqlstate))
        message.sqlstate = sqlstate;
    else
        message.sqlstate = phase == Phase::Connect ? kConnectFailed : kConnectionFailed;
    message.native = NativeOf(message.sqlstate);
}

}  // namespace

std::int32_t NativeOf(std::string_view sqlstate) noexcept {
    if (sqlstate == "00000") sqlstate = "01000";
    std::int32_t native = 0;
    for (char c : sqlstate) native = native * 36 + (c <= '9' ? c - '0' : c - 'A' + 10);
    return native;
}

Message MessageOf(const PGresult *result, Phase phase) {
    Message message;
    // The default rendering (DETAIL, HINT, the statement's line), not the
    // verbose one with its schema, table and source lines; the SQLSTATE goes
    // after the severity, as the verbose one places it.
    const LibpqMemory<char> rendered(
        PQresultVerboseErrorMessage(result, PQERRORS_DEFAULT, PQSHOW_CONTEXT_ERRORS));
    if (!rendered) throw std::bad_alloc();
    std::string text = rendered.get();
    const char *sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char *severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
    if (sqlstate && IsSqlstate(sqlstate) && severity) {
        const std::string label = std::string(severity) + ":  ";
        if (text.starts_with(label)) text.insert(label.size(), std::string(sqlstate) + ": ");
    }
    message.text = Cleaned(text, false);
    Assign(message, sqlstate ? sqlstate : "", phase);
    // The words are the only sign: a cancel from another session has the same SQLSTATE.
    const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    message.statement_timeout =
        message.sqlstate == kQueryCanceled && primary && std::strstr(primary, "statement timeout");
    return message;
}

Message MessageOf(const char *account, Phase phase) {
    Message message;
    const std::string_view text(account ? account : "");
    message.text = Cleaned(text, true);
    if (message.text.empty()) message.text = u"libpq failed without saying why.";
    Assign(message, FirstSqlstate(text), phase);
    return message;
}

HRESULT StatusOf(const Message &error) noexcept {
    if (error.statement_timeout) return DB_E_ABORTLIMITREACHED;
    if (error.sqlstate.starts_with("42")) return DB_E_ERRORSINCOMMAND;
    return E_FAIL;
}

}  // namespace tessorin::platform::postgresql
