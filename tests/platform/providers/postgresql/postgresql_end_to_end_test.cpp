// The PostgreSQL provider as a host sees it, through the library's exports:
// `Provider=PostgreSQL` in the connection string, refused logins, and a server
// that goes away while rows arrive or between calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ado/connection_string.h"
#include "support/library.h"
#include "support/postgresql_server.h"

namespace tessorin::testing::postgresql {
namespace {

// An SQLSTATE read as five base 36 digits, A being 10 and P 25. For 57P01 that is 5 * 1679616 + 7
// * 46656 + 25 * 1296 + 0 * 36 + 1 = 8757073.
constexpr std::int32_t kAdminShutdown = 8757073;     // 57P01
constexpr std::int32_t kConnectionFailure = 373254;  // 08006
constexpr std::int32_t kCannotConnect = 373249;      // 08001

// An empty `part` is found in any text, so a caller that looks for something variable must first
// rule out the empty string.
bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Tests here hold plain connection and cursor numbers, negative on failure. SetUp reads the server
// string once, and the helpers derive the variants of it that a test needs.
class PostgresHostTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        server_ = ServerString();
        ASSERT_FALSE(server_.empty());
    }

    // The failed expectation does not stop the test, and the negative number is still returned.
    // Callers therefore assert on it before they use it as a connection. The reason is read under
    // -1 because a failed connect has no number of its own.
    std::int32_t Connect(const std::string &connection_string) {
        const std::int32_t c = cAdoDBConnect(U16(connection_string).c_str());
        EXPECT_GE(c, 0) << Utf8(cGetAdoDBErrorDescription(-1));
        return c;
    }
    // The server string with `key` set to `value` instead.
    std::string With(const char16_t *key, const std::string &value) const {
        const std::optional<platform::ConnectionString> parsed =
            platform::ConnectionString::Parse(U16(server_));
        EXPECT_TRUE(parsed);
        // The key is removed before it is appended, so the result holds it once and does not
        // depend on which of two duplicates a parser would prefer.
        return Utf8(parsed->Without(key)) + ";" + Utf8(key) + "=" + value;
    }
    std::string Password() const {
        return Utf8(platform::ConnectionString::Parse(U16(server_))->Get(u"Password").value_or(u""));
    }

    // Every row of `query`, each field as the host reads it.
    static std::vector<std::vector<std::string>> ReadAll(std::int32_t c, const std::string &query,
                                                         int fields) {
        std::vector<std::vector<std::string>> rows;
        const std::int32_t cursor = cAdoDBCursorOpen(c, U16(query).c_str());
        EXPECT_GE(cursor, 0) << query << ": " << Utf8(cGetAdoDBErrorDescription(c));
        // Without a cursor there is nothing to fetch or close. The empty result then also fails
        // the caller's comparison.
        if (cursor < 0) return rows;
        while (cAdoDBCursorFetchRow(cursor)) {
            rows.emplace_back();
            for (int f = 0; f < fields; ++f) rows.back().push_back(Utf8(cAdoDBGetRowField(cursor, f)));
        }
        // The fetch loop ends on false for whatever reason, so the cursor's number tells a read
        // that reached its end, expected as 6, from one cut short. The row count is checked
        // against the rows actually fetched, and both are read before the cursor closes.
        EXPECT_EQ(cGetCursorErrorNumber(cursor), 6) << Utf8(cGetCursorErrorDescription(cursor));
        EXPECT_EQ(cAdoDBCursorRows(cursor), static_cast<std::int32_t>(rows.size()));
        cAdoDBCursorClose(cursor);
        return rows;
    }

    std::string server_;
};

TEST_F(PostgresHostTest, RowsReadAsText) {
    const std::int32_t c = Connect(server_);
    ASSERT_GE(c, 0);
    // The first SELECT fixes the column types, so the bare literals of the second take them.
    // 9007199254740993 is 2^53 + 1, which a double could not hold, so it shows that int8 is not
    // passed through one. NULL and an empty text both read as "", and bytea reads as the unknown
    // type 8209 even when it has no bytes.
    EXPECT_EQ(
        ReadAll(c,
                "SELECT 1::int4, 'Ёлка'::text, 12345.6789::numeric(12,4), '2015-03-07 13:45:30'::timestamp, "
                "true, NULL::text, '\\x00ff'::bytea, 9007199254740993::int8 "
                "UNION ALL SELECT 2, '', -0.5, '1899-12-30', false, 'x', '', -5",
                8),
        (std::vector<std::vector<std::string>>{
            {"1", "Ёлка", "12345,678900", "2015.03.07 13:45:30", "1", "", "Unknown type: 8209",
             "9007199254740993"},
            {"2", "", "-0,500000", "1899.12.30 00:00:00", "0", "x", "Unknown type: 8209", "-5"}}));
    cAdoDBDisconnect(c);
    EXPECT_EQ(cAdoDBFirstConnection(), -1);
}

// A port on which nothing listens: one the system just gave and took back.
int UnusedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port 0, which asks the system to choose a free one.
    // getsockname then has to run before the close, as it reads the choice from the socket.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), length), 0);
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&address), &length), 0);
    close(s);
    return ntohs(address.sin_port);
}

// Each case spoils one key of a string that otherwise works, so the failure can only come from
// that key. The first two are answered by the server and carry its SQLSTATE. The other two have no
// server answer to take a state from and are numbered 08001.
TEST_F(PostgresHostTest, RefusedConnectsLeaveTheReasonInTheLibraryRecord) {
    const struct {
        const char *name;
        std::string connection_string;
        std::int32_t native;
        const char *words;
    } cases[] = {
        {"wrong password", With(u"Password", "Not-The-Password-8821"), 3764881,
         "FATAL:  28P01: password authentication failed"},
        {"unknown database", With(u"Database", "tsr_no_such_database"), 5645376,
         "FATAL:  3D000: database \"tsr_no_such_database\" does not exist"},
        {"no server", With(u"Port", std::to_string(UnusedPort())), kCannotConnect, "Connection refused"},
        {"bad SSL Mode", With(u"SSL Mode", "sometimes"), kCannotConnect, "invalid sslmode value"},
    };
    const std::string password = Password();
    // An empty password would be found in every reason and fail the check below for no cause.
    ASSERT_FALSE(password.empty());
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(cAdoDBConnect(U16(k.connection_string).c_str()), -1);
        EXPECT_EQ(cGetAdoDBErrorNumber(-1), k.native);
        const std::string reason = Utf8(cGetAdoDBErrorDescription(-1));
        EXPECT_TRUE(Contains(reason, k.words)) << reason;
        EXPECT_FALSE(Contains(reason, "Not-The-Password") || Contains(reason, password)) << reason;
        EXPECT_FALSE(Contains(reason, "LOCATION")) << reason;
        // No connection is open in this test yet, so -1 shows that the refused attempt kept no
        // slot.
        EXPECT_EQ(cAdoDBFirstConnection(), -1);
    }
    const std::int32_t c = Connect(server_);
    ASSERT_GE(c, 0) << "a later connect works";
    cAdoDBDisconnect(c);
}

// A SIGPIPE raised while the signal is blocked does not end the process but stays pending. This
// finds one that the default action would not have revealed.
bool SigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

TEST_F(PostgresHostTest, ServerGoneWhileRowsArriveOrBetweenCalls) {
    // The test process keeps SIGPIPE's default action: one raised would end it.
    const std::int32_t other = Connect(server_);
    ASSERT_GE(other, 0);
    const std::u16string large = u"SELECT '" + std::u16string(1 << 20, u'x') + u"'";
    const struct {
        const char *name;
        // Ends the server's side of `c`; the call that finds it gone fails.
        std::function<void(std::int32_t c)> end;
        std::vector<std::int32_t> natives;  // of that call
    } cases[] = {
        {"while rows arrive",
         [](std::int32_t c) {
             // Emptied first, so that the single box counted below belongs to this call.
             MessageBoxes().clear();
             // The server process ends itself at row 30000 of 200000, when the statement has
             // already produced rows. The open must still fail as a whole and give no cursor over
             // the rows that came.
             EXPECT_EQ(cAdoDBCursorOpen(c, U16("SELECT n, CASE WHEN n = 30000 THEN "
                                               "pg_terminate_backend(pg_backend_pid()) END "
                                               "FROM generate_series(1, 200000) n")
                                               .c_str()),
                       -1);
             EXPECT_EQ(MessageBoxes().size(), 1u);
         },
         // The server's farewell, unless it was blocked sending rows: then
         // it leaves without one, lest a message be cut.
         {kAdminShutdown, kConnectionFailure}},
        // A text larger than the socket takes: its send meets the closed
        // connection (EPIPE), which must raise no signal.
        {"between calls",
         [&](std::int32_t c) {
             const auto pid = ReadAll(c, "SELECT pg_backend_pid()", 1);
             ASSERT_EQ(pid.size(), 1u);
             // The second argument makes the server wait up to 30000 ms for the process to end.
             // When this returns true, read as "1", the session is gone and the next send on `c`
             // meets a closed connection.
             EXPECT_EQ(ReadAll(other, "SELECT pg_terminate_backend(" + pid[0][0] + ", 30000)", 1),
                       (std::vector<std::vector<std::string>>{{"1"}}));
             EXPECT_FALSE(cAdoDBExecute(c, large.c_str()));
         },
         {kAdminShutdown, kConnectionFailure}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::int32_t c = Connect(server_);
        ASSERT_GE(c, 0);
        k.end(c);
        // Read before the later calls, which replace the number with the connection failure's.
        const std::int32_t number = cGetAdoDBErrorNumber(c);
        const std::string reason = Utf8(cGetAdoDBErrorDescription(c));
        EXPECT_NE(std::find(k.natives.begin(), k.natives.end(), number), k.natives.end())
            << number << ": " << reason;
        EXPECT_TRUE(Contains(reason, "terminating connection") || Contains(reason, "closed the connection"))
            << reason;

        // Later calls fail at once, and the slot is freed.
        for (const std::u16string &statement : {large, std::u16string(u"SELECT 1")}) {
            EXPECT_FALSE(cAdoDBExecute(c, statement.c_str()));
            EXPECT_EQ(cGetAdoDBErrorNumber(c), kConnectionFailure) << Utf8(cGetAdoDBErrorDescription(c));
            EXPECT_EQ(cAdoDBCursorOpen(c, statement.c_str()), -1);
        }
        EXPECT_FALSE(SigpipePending());
        cAdoDBDisconnect(c);
        EXPECT_EQ(cAdoDBFirstConnection(), other) << "the dead connection's slot is free again";
    }
    // The surviving connection still answers, so the loss of its neighbours did not touch it.
    EXPECT_EQ(ReadAll(other, "SELECT 6 * 7", 1), (std::vector<std::vector<std::string>>{{"42"}}));
    cAdoDBDisconnect(other);
}

}  // namespace
}  // namespace tessorin::testing::postgresql
