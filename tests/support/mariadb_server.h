// The throwaway MariaDB server of ./test.sh, reached through the library's own
// provider, and a session of Connector/C's own beside it for what the library
// cannot do while it runs a call (end a session mid-result).
#pragma once

#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ado/ado.h"
#include "platform/ado/connection_string.h"
#include "platform/providers/mariadb/factory.h"
#include "platform/text/utf.h"
#include "support/described_value.h"
#include "support/platform_calls.h"

namespace tessorin::testing::mariadb {

// Set by tests/servers/servers.sh: Provider=MariaDB;Server=127.0.0.1;Port=…;Database=…;User
// ID=…;Password=…
inline constexpr const char *kServerVariable = "TESSORIN_TEST_MARIADB_NATIVE";

inline std::string ServerString() {
    const char *value = std::getenv(kServerVariable);
    if (!value || !*value) {
        ADD_FAILURE() << kServerVariable << " is not set: run the MariaDB tests through ./test.sh, which "
                      << "starts the server and sets it";
        return {};
    }
    return value;
}

// The value of `key` in the server's string.
inline std::string ServerKey(std::u16string_view key) {
    const std::optional<platform::ConnectionString> parsed =
        platform::ConnectionString::Parse(platform::FromUtf8(ServerString()));
    return parsed ? platform::ToUtf8(parsed->Get(key).value_or(u"")) : std::string();
}

// The server string with `key` set to `value` instead.
inline std::string ServerWith(std::u16string_view key, const std::string &value) {
    const std::optional<platform::ConnectionString> parsed =
        platform::ConnectionString::Parse(platform::FromUtf8(ServerString()));
    EXPECT_TRUE(parsed);
    if (!parsed) return {};
    return platform::ToUtf8(parsed->Without(key)) + ";" + platform::ToUtf8(std::u16string(key)) + "=" + value;
}

inline platform::HRESULT OpenWith(platform::Connection &connection, const std::string &connection_string) {
    return connection.Open(Bstr(connection_string).Get(), nullptr, nullptr, platform::adConnectUnspecified);
}

// A connection by the server's string with `more` pairs after it; empty when
// it fails, which the test is told.
inline platform::RefPtr<platform::Connection> Connect(const std::string &more = "") {
    platform::RefPtr<platform::Connection> connection;
    EXPECT_EQ(platform::mariadb::CreateMariaDbConnection(connection), platform::S_OK);
    const platform::HRESULT hr = OpenWith(*connection, ServerString() + more);
    EXPECT_EQ(hr, platform::S_OK) << platform::ToUtf8(ReadErrors(*connection).description);
    return platform::Failed(hr) ? platform::RefPtr<platform::Connection>() : connection;
}

// A name no other test, and no other process running the same test, uses.
inline std::string UniqueName(std::string_view tag) {
    return "tsr_my_" + std::string(tag) + "_" + std::to_string(getpid());
}

// Connector/C's own blocking session on the same server, as the same user.
class DirectSession {
public:
    DirectSession() : session_(mysql_init(nullptr), &mysql_close) {
        const std::string host = ServerKey(u"Server"), user = ServerKey(u"User ID"),
                          password = ServerKey(u"Password"), database = ServerKey(u"Database");
        const unsigned port = static_cast<unsigned>(std::atoi(ServerKey(u"Port").c_str()));
        const unsigned seconds = 10;
        mysql_optionsv(session_.get(), MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
        mysql_optionsv(session_.get(), MYSQL_OPT_READ_TIMEOUT, &seconds);
        if (!mysql_real_connect(session_.get(), host.c_str(), user.c_str(), password.c_str(),
                                database.c_str(), port, nullptr, 0)) {
            ADD_FAILURE() << "a session of Connector/C's own: " << mysql_error(session_.get());
            session_.reset();
        }
    }

    // The first field of the first row of `query`; nullopt when it fails or has none.
    std::optional<std::string> Value(const std::string &query) {
        if (!session_ || mysql_real_query(session_.get(), query.data(), query.size()) != 0)
            return std::nullopt;
        std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(session_.get()),
                                                                        &mysql_free_result);
        if (!result) return std::nullopt;
        const MYSQL_ROW row = mysql_fetch_row(result.get());
        if (!row || !row[0]) return std::nullopt;
        return std::string(row[0]);
    }
    bool Run(const std::string &statement) {
        return session_ && mysql_real_query(session_.get(), statement.data(), statement.size()) == 0;
    }

private:
    std::unique_ptr<MYSQL, decltype(&mysql_close)> session_{nullptr, &mysql_close};
};

}  // namespace tessorin::testing::mariadb
