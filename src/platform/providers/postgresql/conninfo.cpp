#include "platform/providers/postgresql/conninfo.h"

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <new>

#include "platform/ado/connection_string.h"
#include "platform/text/utf.h"

namespace tessorin::platform::postgresql {
namespace {

struct Key {
    std::u16string_view name;
    const char *keyword;  // libpq's
};

constexpr Key kKeys[] = {
    {u"Server", "host"},       {u"Host", "host"},
    {u"Port", "port"},         {u"Database", "dbname"},
    {u"User ID", "user"},      {u"UID", "user"},
    {u"Password", "password"}, {u"PWD", "password"},
    {u"SSL Mode", "sslmode"},  {u"Application Name", "application_name"},
};

// No file can lie below /dev/null, which is no folder: libpq finds no password
// file there and says nothing (a file it could open would be read, and one of
// the wrong kind or mode warned about on standard error).
constexpr const char *kNoPasswordFile = "/dev/null/pgpass";

struct OptionsFreer {
    void operator()(PQconninfoOption *options) const noexcept { PQconninfoFree(options); }
};

void AppendQuoted(std::string &conninfo, const char *keyword, const std::string &value) {
    if (!conninfo.empty()) conninfo += ' ';
    conninfo += keyword;
    conninfo += "='";
    for (char c : value) {
        if (c == '\'' || c == '\\') conninfo += '\\';
        conninfo += c;
    }
    conninfo += '\'';
}

}  // namespace

std::optional<ConnectSettings> ReadSettings(std::u16string_view text, std::u16string &problem) {
    const std::optional<ConnectionString> parsed = ParseConnectionString(text, problem);
    if (!parsed) return std::nullopt;
    ConnectSettings settings;
    const std::optional<Timeouts> timeouts = ReadTimeouts(*parsed, problem);
    if (!timeouts) return std::nullopt;
    settings.timeouts = *timeouts;

    std::map<std::string, std::string> given;  // by libpq keyword; a later pair wins
    if (!ReadKeys(*parsed, kKeys, problem, [&](const Key &key, const std::u16string &value) {
            given[key.keyword] = ToUtf8(value);
            return true;
        }))
        return std::nullopt;
    given["connect_timeout"] = std::to_string(settings.timeouts.connect_seconds);
    given["client_encoding"] = "UTF8";
    given["options"] = "";
    given["passfile"] = kNoPasswordFile;

    // Every keyword that libpq would otherwise take from a PG* variable gets a
    // value: what the string gave, else libpq's built-in default, else empty,
    // which libpq reads as unset. The service is the exception: an empty one
    // names a service that cannot be found.
    const std::unique_ptr<PQconninfoOption, OptionsFreer> options(PQconndefaults());
    if (!options) throw std::bad_alloc();
    for (const PQconninfoOption *option = options.get(); option->keyword; ++option) {
        const std::string keyword = option->keyword;
        if (keyword == "service") continue;
        if (const auto found = given.find(keyword); found != given.end()) {
            AppendQuoted(settings.conninfo, option->keyword, found->second);
            given.erase(found);
        } else if (option->envvar) {
            AppendQuoted(settings.conninfo, option->keyword, option->compiled ? option->compiled : "");
        }
    }
    // A libpq without one of these keywords would fail the connect; never
    // expected of the libpq this is built for.
    for (const auto &[keyword, value] : given) AppendQuoted(settings.conninfo, keyword.c_str(), value);
    return settings;
}

}  // namespace tessorin::platform::postgresql
