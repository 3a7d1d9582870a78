// The MariaDB provider as a host sees it, through the library's exports:
// `Provider=MariaDB` (or MySQL) in the connection string, refused logins, and
// a session killed from another while rows arrive or between calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/library.h"
#include "support/mariadb_server.h"

namespace tessorin::testing::mariadb {
namespace {

// The call that first meets the killed session may fail with any of these three, depending on
// whether the client still reads the server's last message, finds the link broken on sending, or
// loses it while reading. The calls after that one must give kServerGone alone.
constexpr std::int32_t kConnectionKilled = 1927;  // ER_CONNECTION_KILLED
constexpr std::int32_t kServerGone = 2006;        // CR_SERVER_GONE_ERROR
constexpr std::int32_t kServerLost = 2013;        // CR_SERVER_LOST

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Runs each test against the loaded library with one connection string, read anew in SetUp. A
// handle below zero means failure, and cAdoDBFirstConnection() giving -1 means no slot is in use,
// which the tests check after they disconnect.
class MariaDbHostTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        server_ = ServerString();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with an
        // empty connection string.
        ASSERT_FALSE(server_.empty());
    }

    // Returns the handle even when it is negative, so callers need their own ASSERT_GE: a fatal
    // assertion can't be used in a function that returns a value. The reason is read under -1,
    // because a refused connect has no handle to ask.
    std::int32_t Connect(const std::string &connection_string) {
        const std::int32_t c = cAdoDBConnect(U16(connection_string).c_str());
        EXPECT_GE(c, 0) << Utf8(cGetAdoDBErrorDescription(-1));
        return c;
    }

    // Every row of `query`, each field as the host reads it.
    static std::vector<std::vector<std::string>> ReadAll(std::int32_t c, const std::string &query,
                                                         int fields) {
        std::vector<std::vector<std::string>> rows;
        const std::int32_t cursor = cAdoDBCursorOpen(c, U16(query).c_str());
        EXPECT_GE(cursor, 0) << query << ": " << Utf8(cGetAdoDBErrorDescription(c));
        // The failure is already recorded, so the caller just gets no rows; one that indexes the
        // result must check its size first.
        if (cursor < 0) return rows;
        while (cAdoDBCursorFetchRow(cursor)) {
            rows.emplace_back();
            for (int f = 0; f < fields; ++f) rows.back().push_back(Utf8(cAdoDBGetRowField(cursor, f)));
        }
        // The loop stops at the first false fetch, whatever the cause, so the cursor's error
        // number is checked too, before the close gives the handle up.
        EXPECT_EQ(cGetCursorErrorNumber(cursor), 6) << Utf8(cGetCursorErrorDescription(cursor));
        cAdoDBCursorClose(cursor);
        return rows;
    }

    std::string server_;
};

TEST_F(MariaDbHostTest, RowsReadAsTextByEitherName) {
    for (const char *name : {"MariaDB", "MySQL"}) {
        SCOPED_TRACE(name);
        const std::int32_t c = Connect(ServerWith(u"Provider", name));
        ASSERT_GE(c, 0);
        // Decimals come with a comma and six places, so -0.5 reads "-0,500000". Four days of
        // TIMEDIFF stay "96:00:00" instead of wrapping at 24 hours, and NULL reads as an empty
        // text. 9007199254740993 is 2^53 + 1, which a double can't hold, so a detour through one
        // would show in the last digit.
        EXPECT_EQ(ReadAll(c,
                          "SELECT 1, 'Último Pau-De-Arara', CAST(12345.6789 AS DECIMAL(12,4)), "
                          "CAST('2015-03-07 13:45:30' AS DATETIME), TIMEDIFF('2024-03-05 00:00:00', "
                          "'2024-03-01 00:00:00'), "
                          "NULL, 9007199254740993 "
                          "UNION ALL SELECT 2, 'ÚÚÚÚabc', -0.5, CAST('1899-12-30' AS DATETIME), "
                          "TIMEDIFF('2024-03-01 00:00:00', '2024-03-01 00:00:01'), 'x', -5",
                          7),
                  (std::vector<std::vector<std::string>>{
                      {"1", "Último Pau-De-Arara", "12345,678900", "2015.03.07 13:45:30", "96:00:00", "",
                       "9007199254740993"},
                      {"2", "ÚÚÚÚabc", "-0,500000", "1899.12.30 00:00:00", "-00:00:01", "x", "-5"}}));
        cAdoDBDisconnect(c);
    }
    EXPECT_EQ(cAdoDBFirstConnection(), -1);
}

// A port on which nothing listens: one the system just gave and took back.
int UnusedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero from the initializer, which asks the system to choose a free one;
    // getsockname then writes the chosen port back into the same structure, in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&address), length), 0);
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&address), &length), 0);
    close(s);
    return ntohs(address.sin_port);
}

TEST_F(MariaDbHostTest, RefusedConnectsLeaveTheReasonInTheLibraryRecord) {
    // The unknown database gives 1044 and not 1049 because the account has no rights on that name;
    // an account with rights on all databases would be told that it doesn't exist.
    const struct {
        const char *name;
        std::string connection_string;
        std::int32_t native;
        const char *words;
    } cases[] = {
        {"wrong password", ServerWith(u"Password", "Not-The-Password-8821"), 1045,
         "28000: Access denied for user"},
        {"unknown database", ServerWith(u"Database", "tsr_no_such_database"), 1044,
         "42000: Access denied for user 'tessorin'@'127.0.0.1' to database 'tsr_no_such_database'"},
        {"no server", ServerWith(u"Port", std::to_string(UnusedPort())), 2002,
         "HY000: Can't connect to server"},
    };
    const std::string password = ServerKey(u"Password");
    // An empty password would be found in every text, and the check below that the reason doesn't
    // quote it would then fail in each case.
    ASSERT_FALSE(password.empty());
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(cAdoDBConnect(U16(k.connection_string).c_str()), -1);
        EXPECT_EQ(cGetAdoDBErrorNumber(-1), k.native);
        const std::string reason = Utf8(cGetAdoDBErrorDescription(-1));
        EXPECT_TRUE(Contains(reason, k.words)) << reason;
        EXPECT_FALSE(Contains(reason, "Not-The-Password") || Contains(reason, password)) << reason;
        EXPECT_EQ(cAdoDBFirstConnection(), -1);
    }
    const std::int32_t c = Connect(server_);
    ASSERT_GE(c, 0) << "a later connect works";
    cAdoDBDisconnect(c);
}

// A signal raised while it is blocked stays pending and ends the process only once it is
// unblocked. Surviving the failed send is therefore not enough, and the test asks for a leftover
// as well.
bool SigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// Kills session `id` from a session of Connector/C's own once it runs a
// statement: the library's lock is held by the call that runs it.
class Killer {
public:
    // Polls the process list for up to 20 seconds until the session shows a running statement. The
    // id is captured by value because the constructor's argument is gone while the thread still
    // runs.
    explicit Killer(std::string id)
        : thread_([this, id] {
              DirectSession session;
              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (!stop_ && std::chrono::steady_clock::now() < until) {
                  if (session.Value("SELECT count(*) FROM information_schema.processlist WHERE info IS NOT "
                                    "NULL AND id = " +
                                    id) == "1") {
                      // Some rows have come by then.
                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                      killed_ = session.Run("KILL CONNECTION " + id);
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    Killer(const Killer &) = delete;
    Killer &operator=(const Killer &) = delete;
    // The join is needed before the members go: destroying a std::thread that is still joinable
    // ends the program.
    ~Killer() {
        stop_ = true;
        thread_.join();
    }
    bool Killed() {
        stop_ = true;
        thread_.join();
        // Puts an empty thread in place of the joined one, so that the destructor again has
        // something to join; joining twice would throw.
        thread_ = std::thread([] {});
        return killed_;
    }

private:
    // Both flags stand before thread_ because members are initialized in the order of declaration,
    // and the thread reads them as soon as it starts.
    std::atomic<bool> stop_{false};
    std::atomic<bool> killed_{false};
    std::thread thread_;
};

TEST_F(MariaDbHostTest, SessionKilledWhileRowsArriveOrBetweenCalls) {
    // The test process keeps SIGPIPE's default action: one raised would end it.
    const std::u16string large = u"SELECT '" + std::u16string(1 << 20, u'x') + u"'";
    const struct {
        const char *name;
        // Ends the server's side of `c`, session `id`; the call that finds it gone fails.
        std::function<void(std::int32_t c, const std::string &id)> end;
    } cases[] = {
        {"while rows arrive",
         [](std::int32_t c, const std::string &id) {
             MessageBoxes().clear();
             // Must start before the query, which keeps this thread busy until it fails. Every
             // 500th of 200,000 rows sleeps 0.05 seconds, so 400 sleeps make about 20 seconds,
             // ample for the poll and its 200 ms wait.
             Killer killer(id);
             // Rows that take seconds to come, a few at a time.
             EXPECT_EQ(cAdoDBCursorOpen(c, U16("SELECT seq, IF(seq % 500 = 0, SLEEP(0.05), 0) "
                                               "FROM seq_1_to_200000")
                                               .c_str()),
                       -1);
             EXPECT_TRUE(killer.Killed());
             EXPECT_EQ(MessageBoxes().size(), 1u);
         }},
        // A text larger than the socket takes: its send meets the closed
        // connection (EPIPE), which must raise no signal.
        {"between calls",
         [&](std::int32_t c, const std::string &id) {
             DirectSession other;
             EXPECT_TRUE(other.Run("KILL CONNECTION " + id));
             // Gives the server time to close its end, so that the statement below meets a
             // connection already gone.
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
             EXPECT_FALSE(cAdoDBExecute(c, large.c_str()));
         }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::int32_t c = Connect(server_);
        ASSERT_GE(c, 0);
        const auto id = ReadAll(c, "SELECT CONNECTION_ID()", 1);
        ASSERT_EQ(id.size(), 1u);
        k.end(c, id[0][0]);
        // Read before the later calls, which leave their own error in the connection's record.
        const std::int32_t number = cGetAdoDBErrorNumber(c);
        const std::string reason = Utf8(cGetAdoDBErrorDescription(c));
        const std::int32_t expected[] = {kConnectionKilled, kServerGone, kServerLost};
        EXPECT_NE(std::find(std::begin(expected), std::end(expected), number), std::end(expected))
            << number << ": " << reason;

        // Later calls fail at once, and the slot is freed.
        for (const std::u16string &statement : {large, std::u16string(u"SELECT 1")}) {
            // The short statement and the large one must fail alike, with kServerGone, whatever
            // the first failure's number was.
            EXPECT_FALSE(cAdoDBExecute(c, statement.c_str()));
            EXPECT_EQ(cGetAdoDBErrorNumber(c), kServerGone) << Utf8(cGetAdoDBErrorDescription(c));
            EXPECT_EQ(cAdoDBCursorOpen(c, statement.c_str()), -1);
        }
        EXPECT_FALSE(SigpipePending());
        cAdoDBDisconnect(c);
        EXPECT_EQ(cAdoDBFirstConnection(), -1) << "the dead connection's slot is free again";
    }
}

}  // namespace
}  // namespace tessorin::testing::mariadb
