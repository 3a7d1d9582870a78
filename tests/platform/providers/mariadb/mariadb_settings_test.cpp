// The MariaDB provider's connection strings, without a server: how the keys
// become Connector/C's arguments, what is refused before any connect, the
// bound of a connect that no server answers, and the host's SIGPIPE left as
// it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ado/provider.h"
#include "platform/com/error_info.h"
#include "platform/providers/mariadb/settings.h"
#include "support/mariadb_server.h"
#include "support/test_platform.h"

namespace tessorin::testing::mariadb {
namespace {

using platform::E_FAIL;
using platform::ToUtf8;
using platform::mariadb::ConnectSettings;

// One field of the settings, by name, as text.
std::string FieldOf(const ConnectSettings &s, std::string_view name) {
    // Indexed by the numeric value of s.tls, so the order here must follow the enumerators: 0 off,
    // 1 required, 2 verify. A further mode needs an entry of its own, or the index runs past the
    // end.
    const char *tls[] = {"off", "required", "verify"};
    // Numbers and flags are turned into text so that one case table can check any field against a
    // plain string. The two timeouts share one entry, connect first: 7 and 0 read "7/0".
    const std::pair<std::string_view, std::string> fields[] = {
        {"host", s.host},
        {"socket", s.socket},
        {"port", std::to_string(s.port)},
        {"user", s.user},
        {"password", s.password},
        {"database", s.database},
        {"tls", tls[static_cast<int>(s.tls)]},
        {"ca", s.tls_ca},
        {"capath", s.tls_ca_path},
        {"cert", s.tls_cert},
        {"key", s.tls_key},
        {"cipher", s.tls_cipher},
        {"crl", s.tls_crl},
        {"crlpath", s.tls_crl_path},
        {"version", s.tls_version},
        {"infile", s.local_infile ? "on" : "off"},
        {"timeouts",
         std::to_string(s.timeouts.connect_seconds) + "/" + std::to_string(s.timeouts.command_seconds)},
    };
    for (const auto &[field, value] : fields)
        if (field == name) return value;
    // Many cases expect an empty value, so a misspelt field name returning "" would pass unnoticed
    // without this failure.
    ADD_FAILURE() << "no field " << name;
    return {};
}

// Each row is parsed alone and checks one field, so a text with two effects takes two rows:
// "Server=/run/db.sock" must leave the host empty and also fill the socket. The rows with an empty
// text pin the defaults, such as 15 seconds to connect and 30 for a command.
TEST(MariaDbSettingsTest, KeysBecomeConnectorArguments) {
    const struct {
        const char16_t *text;
        const char *field;
        const char *value;
    } cases[] = {
        {u"Provider=MariaDB", "host", ""},  // localhost, over Debian's socket: never MYSQL_HOST
        {u"", "socket", ""},
        {u"", "port", "3306"},  // never MYSQL_TCP_PORT
        {u"", "user", ""},
        {u"", "tls", "off"},
        {u"", "infile", "off"},
        {u"", "timeouts", "15/30"},
        {u"Server=db.example.com", "host", "db.example.com"},
        {u"Data Source=a;HOST=b", "host", "b"},  // one key by three names: the later pair wins
        {u"Host=b;Server=a", "host", "a"},
        {u"Server=/run/db.sock", "host", ""},  // a path names the socket
        {u"Server=/run/db.sock", "socket", "/run/db.sock"},
        {u"Server=h;Socket=/tmp/s", "socket", "/tmp/s"},
        {u"Port=3307", "port", "3307"},
        {u"Database=shop", "database", "shop"},
        {u"Initial Catalog=shop", "database", "shop"},
        {u"User ID=app", "user", "app"},
        {u"UID=app", "user", "app"},
        {u"Password=plain", "password", "plain"},
        {u"PWD=\"it's a \\ back;slash\"", "password", "it's a \\ back;slash"},
        {u"PWD={a;b}}c}", "password", "a;b}c"},  // braced as in an ODBC string
        {u"PWD=Ёлка", "password", "Ёлка"},
        {u"SSL Mode=require", "tls", "required"},
        {u"SSL Mode=VERIFY_IDENTITY", "tls", "verify"},
        {u"SSL Mode=verify-full;SSL Mode=disable", "tls", "off"},
        {u"SSL CA=/ca.pem", "ca", "/ca.pem"},
        {u"SSL CA Path=/p", "capath", "/p"},
        {u"SSL Cert=/c", "cert", "/c"},
        {u"SSL Key=/k", "key", "/k"},
        {u"SSL Cipher=AES", "cipher", "AES"},
        {u"SSL CRL=/r", "crl", "/r"},
        {u"SSL CRL Path=/rp", "crlpath", "/rp"},
        {u"TLS Version=TLSv1.3", "version", "TLSv1.3"},
        {u"Allow Local Infile=True", "infile", "on"},
        {u"Allow Local Infile=no", "infile", "off"},
        {u"Connect Timeout=7;Command Timeout=0", "timeouts", "7/0"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(ToUtf8(k.text) + " -> " + k.field);
        std::u16string problem;
        // A refusal comes back as an empty optional with the reason in problem, so the assertion
        // below must precede the dereference. It also ends the whole test, leaving later rows
        // unchecked, where a wrong field only marks its own row.
        const std::optional<ConnectSettings> settings = platform::mariadb::ReadSettings(k.text, problem);
        ASSERT_TRUE(settings) << ToUtf8(problem);
        EXPECT_EQ(FieldOf(*settings, k.field), k.value);
    }
}

// These go through Open on a real connection object rather than through ReadSettings, so they also
// check the state and the error records a caller sees after a refusal.
TEST(MariaDbSettingsTest, RefusalsNameTheProblemAndNeverTheValue) {
    const struct {
        const char *name;
        // A string object, not a pointer, because one case holds a NUL. Its explicit length of 16
        // counts "PWD=Secret" (10), the NUL (1) and "-9137" (5); without it the text would end at
        // "PWD=Secret".
        std::u16string text;
        // Looked for anywhere in the description, so a row may give the full sentence or just the
        // part that matters, such as the key's name.
        const char *words;
    } cases[] = {
        {"unknown key", u"Server=h;Passwort=Secret-9137", "unknown key: Passwort."},
        {"a key of another provider", u"Application Name=x;PWD=Secret-9137",
         "unknown key: Application Name."},
        {"unbalanced quote", u"Server=h;PWD=\"Secret-9137", "malformed"},
        {"NUL in a value", std::u16string(u"PWD=Secret\0-9137", 16), "The PWD holds a NUL character."},
        {"bad port", u"PWD=Secret-9137;Port=Secret-9137", "The Port must be a whole number from 1 to 65535."},
        {"port out of range", u"Port=65536", "The Port must be"},
        {"bad SSL Mode", u"PWD=Secret-9137;SSL Mode=Secret-9137",
         "The SSL Mode must be disable, require or verify-full."},
        {"bad local infile", u"Allow Local Infile=Secret-9137",
         "The Allow Local Infile must be true or false."},
        {"bad timeout", u"PWD=Secret-9137;Connect Timeout=soon", "Connect Timeout"},
        {"bad command timeout", u"PWD=Secret-9137;Command Timeout=-1", "Command Timeout"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        platform::RefPtr<platform::Connection> connection;
        // A new connection for each row, so the single error entry expected below can only come
        // from this row's Open.
        ASSERT_EQ(platform::mariadb::CreateMariaDbConnection(connection), platform::S_OK);
        EXPECT_EQ(connection->Open(Bstr(k.text).Get(), nullptr, nullptr, platform::adConnectUnspecified),
                  E_FAIL);
        EXPECT_EQ(StateOf(*connection), platform::adStateClosed);
        const std::vector<ErrorEntryView> entries = ErrorEntries(*connection);
        // Must be an assertion, since the lines below read entries[0].
        ASSERT_EQ(entries.size(), 1u);
        const std::string text = ToUtf8(entries[0].description);
        EXPECT_NE(text.find(k.words), std::string::npos) << text;
        // Searches for the first part of the value only, so a message that shows it cut short, for
        // instance at the NUL, is caught as well.
        EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
        EXPECT_EQ(entries[0].native, E_FAIL) << "never 0, which reads \"No errors.\"";
        // The description handed out apart from the connection must match the one in its own error
        // entry, so both ways of asking give the same reason.
        EXPECT_EQ(TakeErrorDescription(), entries[0].description);
    }
}

TEST(MariaDbSettingsTest, BothNamesFindTheProvider) {
    // Compares the factory's address, so no connection is created. The two names differ in case as
    // well as in wording.
    EXPECT_EQ(platform::FindProvider(u"MariaDB"), &platform::mariadb::CreateMariaDbConnection);
    EXPECT_EQ(platform::FindProvider(u"mysql"), &platform::mariadb::CreateMariaDbConnection);
}

TEST(MariaDbSettingsTest, ConnectTimeoutEndsALoginNoServerAnswersAndSigpipeStaysTheHosts) {
    // The kernel completes connections to a listening socket that never
    // accepts one: the server's greeting never comes.
    LoopbackListener silent;
    // Port 0 would be refused as outside 1 to 65535, and the Open below would then fail without
    // ever trying to connect.
    ASSERT_NE(silent.Port(), 0);
    struct sigaction before {};
    // With a null new action, sigaction only reports the current one. It is read before the
    // connection exists, so whatever creating and opening it does to the signal falls between the
    // two readings.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &before), 0);

    platform::RefPtr<platform::Connection> connection;
    ASSERT_EQ(platform::mariadb::CreateMariaDbConnection(connection), platform::S_OK);
    // The bound is set to 1 second so the test does not wait out the default of 15. The login
    // details are never checked, as no server answers.
    EXPECT_EQ(OpenWith(*connection, "Server=127.0.0.1;Port=" + std::to_string(silent.Port()) +
                                        ";User ID=u;Password=p;Connect Timeout=1"),
              E_FAIL);
    EXPECT_EQ(StateOf(*connection), platform::adStateClosed);
    const std::vector<ErrorEntryView> entries = ErrorEntries(*connection);
    ASSERT_EQ(entries.size(), 1u);
    // The whole sentence is compared: it tells a timeout from a refused connect, and pins the
    // singular "second" for a bound of 1.
    EXPECT_EQ(ToUtf8(entries[0].description), "The connection attempt timed out after 1 second.");
    EXPECT_EQ(TakeErrorDescription(), entries[0].description);

    // Connector/C's initialisation, done by then, ignores SIGPIPE for the process.
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &after), 0);
    // Compared with the earlier reading and not with SIG_DFL, since the test runner may itself
    // have been started with SIGPIPE ignored.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace tessorin::testing::mariadb
