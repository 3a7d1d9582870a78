// The PostgreSQL provider's connection strings, without a server: how the keys
// become libpq's keywords, what is refused before any connect, and the bound
// of a connect that no server answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/com/error_info.h"
#include "platform/providers/postgresql/conninfo.h"
#include "support/postgresql_server.h"

namespace tessorin::testing::postgresql {
namespace {

using platform::E_FAIL;
using platform::FromUtf8;
using platform::ToUtf8;

struct Parsed {
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options{nullptr, &PQconninfoFree};

    // The value libpq reads for `keyword`; nullopt when the text sets none.
    std::optional<std::string> operator[](std::string_view keyword) const {
        for (const PQconninfoOption *o = options.get(); o && o->keyword; ++o)
            if (keyword == o->keyword) return o->val ? std::optional<std::string>(o->val) : std::nullopt;
        ADD_FAILURE() << "libpq knows no keyword " << keyword;
        return std::nullopt;
    }
};

// What libpq makes of the conninfo the provider writes for `text`.
Parsed LibpqReads(const std::u16string &text) {
    Parsed parsed;
    std::u16string problem;
    const std::optional<platform::postgresql::ConnectSettings> settings =
        platform::postgresql::ReadSettings(text, problem);
    EXPECT_TRUE(settings) << ToUtf8(problem);
    if (!settings) return parsed;
    char *error = nullptr;
    parsed.options.reset(PQconninfoParse(settings->conninfo.c_str(), &error));
    EXPECT_TRUE(parsed.options) << (error ? error : "out of memory");
    PQfreemem(error);
    return parsed;
}

TEST(PostgresSettingsTest, KeysBecomeLibpqKeywords) {
    const struct {
        const char16_t *text;
        const char *keyword;
        std::optional<std::string> value;
    } cases[] = {
        {u"Provider=PostgreSQL;Server=db.example.com", "host", "db.example.com"},
        {u"Host=db.example.com", "host", "db.example.com"},
        {u"server=a;HOST=b", "host", "b"},  // one key by two names: the later pair wins
        {u"Host=b;Server=a", "host", "a"},
        {u"Server=/var/run/postgresql", "host", "/var/run/postgresql"},
        {u"Server=h", "host", "h"},
        {u"", "host", ""},  // libpq's own default, never PGHOST
        {u"Port=6543", "port", "6543"},
        {u"", "port", "5432"},
        {u"Database=shop", "dbname", "shop"},
        {u"Database=host=elsewhere", "dbname", "host=elsewhere"},  // a name, never a second conninfo
        {u"User ID=app", "user", "app"},
        {u"UID=app", "user", "app"},
        {u"", "user", ""},  // the login name, as libpq finds it
        {u"Password=plain", "password", "plain"},
        {u"PWD=\"it's a \\ back;slash\"", "password", "it's a \\ back;slash"},
        {u"PWD='say ''hi'''", "password", "say 'hi'"},
        {u"PWD={a;b}}c}", "password", "a;b}c"},  // braced as in an ODBC string
        {u"PWD=Ёлка", "password", "Ёлка"},
        {u"", "password", ""},
        {u"", "passfile", "/dev/null/pgpass"},
        {u"SSL Mode=require", "sslmode", "require"},
        {u"", "sslmode", "prefer"},
        {u"Application Name=shop front", "application_name", "shop front"},
        {u"", "application_name", ""},
        {u"Connect Timeout=7", "connect_timeout", "7"},
        {u"", "connect_timeout", "15"},
        {u"Command Timeout=5", "options", ""},  // the server's statement_timeout, set once connected
        {u"", "client_encoding", "UTF8"},
        {u"", "service", std::nullopt},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(ToUtf8(k.text) + " -> " + k.keyword);
        const Parsed parsed = LibpqReads(k.text);
        EXPECT_EQ(parsed[k.keyword], k.value);
    }
}

TEST(PostgresSettingsTest, NoKeywordIsLeftForTheEnvironment) {
    const Parsed parsed = LibpqReads(u"Server=h");
    ASSERT_TRUE(parsed.options);
    int checked = 0;
    for (const PQconninfoOption *o = parsed.options.get(); o->keyword; ++o) {
        if (!o->envvar || std::string_view(o->keyword) == "service") continue;
        EXPECT_TRUE(o->val) << o->keyword << " is left to " << o->envvar;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(PostgresSettingsTest, RefusalsNameTheProblemAndNeverTheValue) {
    const struct {
        const char *name;
        std::u16string text;
        const char *words;
    } cases[] = {
        {"unknown key", u"Server=h;Passwort=Secret-9137", "unknown key: Passwort."},
        {"a key of another provider", u"Data Source=x;PWD=Secret-9137", "unknown key: Data Source."},
        {"unbalanced quote", u"Server=h;PWD=\"Secret-9137", "malformed"},
        {"NUL in a value", std::u16string(u"PWD=Secret\0-9137", 16), "The PWD holds a NUL character."},
        {"bad timeout", u"PWD=Secret-9137;Connect Timeout=soon", "Connect Timeout"},
        {"bad command timeout", u"PWD=Secret-9137;Command Timeout=-1", "Command Timeout"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        platform::RefPtr<platform::Connection> connection;
        ASSERT_EQ(platform::postgresql::CreatePostgresConnection(connection), platform::S_OK);
        EXPECT_EQ(connection->Open(Bstr(k.text).Get(), nullptr, nullptr, platform::adConnectUnspecified),
                  E_FAIL);
        EXPECT_EQ(StateOf(*connection), platform::adStateClosed);
        const std::vector<ErrorEntryView> entries = ErrorEntries(*connection);
        ASSERT_EQ(entries.size(), 1u);
        const std::string text = ToUtf8(entries[0].description);
        EXPECT_NE(text.find(k.words), std::string::npos) << text;
        EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
        EXPECT_EQ(entries[0].native, E_FAIL) << "never 0, which reads \"No errors.\"";
        EXPECT_EQ(TakeErrorDescription(), entries[0].description);
    }
}

TEST(PostgresSettingsTest, ConnectTimeoutEndsALoginNoServerAnswers) {
    // The kernel completes connections to a listening socket that never
    // accepts one: libpq's startup message then waits for an answer for ever.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string silent = "Server=127.0.0.1;Port=" + std::to_string(ntohs(address.sin_port)) +
                               ";SSL Mode=disable;User ID=u;Password=p;Connect Timeout=1";

    platform::RefPtr<platform::Connection> connection;
    ASSERT_EQ(platform::postgresql::CreatePostgresConnection(connection), platform::S_OK);
    EXPECT_EQ(OpenWith(*connection, silent), E_FAIL);
    close(listener);
    EXPECT_EQ(StateOf(*connection), platform::adStateClosed);
    const std::vector<ErrorEntryView> entries = ErrorEntries(*connection);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(ToUtf8(entries[0].description), "The connection attempt timed out after 1 second.");
    EXPECT_EQ(TakeErrorDescription(), entries[0].description);
}

}  // namespace
}  // namespace tessorin::testing::postgresql
