// The throwaway PostgreSQL server of ./test.sh, reached through the library's
// own provider.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ado/ado.h"
#include "platform/providers/postgresql/factory.h"
#include "platform/text/utf.h"
#include "support/described_value.h"
#include "support/platform_calls.h"

namespace tessorin::testing::postgresql {

// Set by tests/servers/servers.sh: Provider=PostgreSQL;Server=127.0.0.1;Port=…;Database=…;User
// ID=…;Password=…
inline constexpr const char *kServerVariable = "TESSORIN_TEST_PG_NATIVE";

inline std::string ServerString() {
    const char *value = std::getenv(kServerVariable);
    if (!value || !*value) {
        ADD_FAILURE() << kServerVariable << " is not set: run the PostgreSQL tests through ./test.sh, which "
                      << "starts the server and sets it";
        return {};
    }
    return value;
}

inline platform::HRESULT OpenWith(platform::Connection &connection, const std::string &connection_string) {
    return connection.Open(Bstr(connection_string).Get(), nullptr, nullptr, platform::adConnectUnspecified);
}

// A connection by the server's string with `more` pairs after it; empty when
// it fails, which the test is told.
inline platform::RefPtr<platform::Connection> Connect(const std::string &more = "") {
    platform::RefPtr<platform::Connection> connection;
    EXPECT_EQ(platform::postgresql::CreatePostgresConnection(connection), platform::S_OK);
    const platform::HRESULT hr = OpenWith(*connection, ServerString() + more);
    EXPECT_EQ(hr, platform::S_OK) << platform::ToUtf8(ReadErrors(*connection).description);
    return platform::Failed(hr) ? platform::RefPtr<platform::Connection>() : connection;
}

// A name no other test, and no other process running the same test, uses.
inline std::string UniqueName(std::string_view tag) {
    return "tsr_pg_" + std::string(tag) + "_" + std::to_string(getpid());
}

using testing::Describe;
using testing::Shortest;

}  // namespace tessorin::testing::postgresql
