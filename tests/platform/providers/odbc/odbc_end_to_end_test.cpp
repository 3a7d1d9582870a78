// What only the ODBC provider has: the driver manager's own failures and
// limits, data source names, and what psqlodbc would otherwise do to a host
// (fetching in batches, copies through the client, a server gone mid-walk).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/providers/odbc/factory.h"
#include "platform/text/utf.h"
#include "support/host_test.h"
#include "support/library.h"
#include "support/platform_calls.h"
#include "support/providers.h"

namespace tessorin::testing::providers {
namespace {

// Timeouts are read before the driver manager is asked for a driver, which
// here it could not find.
TEST(OdbcTimeoutSettingsTest, BadValuesAreRefusedBeforeAnyDriverIsAsked) {
    const char *const values[] = {"soon", "-1", "1.5", "+5", "1 0", "", "2147484", "99999999999"};
    for (const char *key : {"Connect Timeout", "Command Timeout"}) {
        for (const char *value : values) {
            const std::string connection_string =
                std::string("Driver={Tessorin Missing Driver};") + key + "=" + value;
            SCOPED_TRACE(connection_string);
            platform::RefPtr<platform::Connection> connection;
            ASSERT_EQ(platform::odbc::CreateOdbcConnection(connection), platform::S_OK);
            EXPECT_EQ(connection->Open(Bstr(connection_string).Get(), nullptr, nullptr,
                                       platform::adConnectUnspecified),
                      platform::E_FAIL);
            const std::vector<ErrorEntryView> entries = ErrorEntries(*connection);
            ASSERT_EQ(entries.size(), 1u) << "no driver manager record";
            const std::string text = platform::ToUtf8(entries[0].description);
            EXPECT_NE(text.find(key), std::string::npos) << text;
            EXPECT_EQ(TakeErrorDescription(), entries[0].description);
        }
    }
}

// Failures of the driver manager itself, before any driver answers.
class OdbcDriverManagerTest : public LibraryTest {};

// ADO's ODBC bridge is the built-in ODBC provider on Linux; on Windows the name is the system's ADO's,
// and ADO's keys reach the built-in provider by its own name.
#ifdef _WIN32
constexpr const char *kAdoBridge = "Provider=ODBC";
#else
constexpr const char *kAdoBridge = "Provider=MSDASQL";
#endif

TEST_F(OdbcDriverManagerTest, UnknownDriverOrDataSourceFailsTheConnect) {
    const struct {
        const char *name;
        const char16_t *connection_string;
        const char *words;
    } cases[] = {
        {"unknown driver", u"Driver={Tessorin Missing Driver};Server=127.0.0.1;UID=x;PWD=y",
         "Can't open lib"},
        {"unknown DSN", u"DSN=tessorin_missing_dsn;UID=x;PWD=y", "Data source name not found"},
        {"unknown DSN, ODBC named", u"Provider=ODBC;DSN=tessorin_missing_dsn", "Data source name not found"},
        // unixODBC would take the DSN and leak the Driver's name.
        {"a DSN and a Driver", u"dsn=tessorin_missing_dsn;DRIVER={Tessorin Missing Driver}",
         "names both a DSN and a Driver"},
#ifndef _WIN32
        // On Windows the name is the system's ADO's (tests/platform/providers/ado/).
        {"unknown DSN, ADO's ODBC bridge named", u"Provider=MSDASQL.1;Data Source=tessorin_missing_dsn",
         "Data source name not found"},
#endif
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(cAdoDBConnect(k.connection_string), -1);
        // The driver manager's messages carry native number 0, which would read "No errors.".
        EXPECT_EQ(cGetAdoDBErrorNumber(-1), platform::E_FAIL);
        EXPECT_TRUE(Contains(Utf8(cGetAdoDBErrorDescription(-1)), k.words))
            << Utf8(cGetAdoDBErrorDescription(-1));
        EXPECT_EQ(cAdoDBFirstConnection(), -1);
    }
}

// unixODBC copies these values into fixed buffers on the stack: one too long must be refused by
// name before the driver manager sees it, or it ends the host.
TEST_F(OdbcDriverManagerTest, ValuesTooLongForTheDriverManagerAreRefusedByKey) {
    const std::u16string x1100(1100, u'x'), x998(998, u'x'), yo600(600, u'Ё');
    const struct {
        const char *name;
        std::u16string connection_string;
        const char *words;  // in the library-wide record
    } cases[] = {
        {"driver name of 1,102 bytes", u"Driver={" + x1100 + u"}", "The value of Driver is longer"},
        {"driver name of 1,200 bytes in 600 units", u"DRIVER={" + yo600 + u"};UID=x",
         "The value of DRIVER is longer"},
        {"driver name of 1,000 bytes reaches the driver manager", u"Driver={" + x998 + u"}",
         "Can't open lib"},
        {"file DSN", u"FILEDSN=/" + x1100, "The value of FILEDSN is longer"},
        {"save file", u"DSN=x;SAVEFILE=/" + x1100, "The value of SAVEFILE is longer"},
        {"DSN of 33 bytes", u"DSN=" + std::u16string(33, u'd'), "The value of DSN is longer"},
        {"DSN of 32 bytes reaches the driver manager", u"DSN=" + std::u16string(32, u'd'),
         "Data source name not found"},
        {"a later pair counts too", u"Driver={PostgreSQL Unicode};Driver={" + x1100 + u"}",
         "The value of Driver is longer"},
        {"a Data Source that is the DSN counts as one", u"Data Source=" + std::u16string(33, u'd'),
         "The value of DSN is longer"},
        {"so does a Driver in the Extended Properties",
         u"User ID=u;Extended Properties='Driver={" + x1100 + u"}'", "The value of Driver is longer"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(cAdoDBConnect(k.connection_string.c_str()), -1);
        EXPECT_EQ(cGetAdoDBErrorNumber(-1), platform::E_FAIL);
        const std::string text = Utf8(cGetAdoDBErrorDescription(-1));
        EXPECT_TRUE(Contains(text, k.words)) << text;
        if (Contains(k.words, "The value of")) {
            EXPECT_FALSE(Contains(text, "xxxx")) << "the value itself is never shown";
        }
        EXPECT_EQ(cAdoDBFirstConnection(), -1);
    }
}

class OdbcPostgresTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        connection_string_ = ConnectionStringFrom(kPostgres.variable);
        ASSERT_FALSE(connection_string_.empty());
    }

    // The server process serving `c`.
    static std::string BackendOf(std::int32_t c) {
        const Rows rows = ReadAll(c, "SELECT pg_backend_pid()", 1);
        return rows.empty() || rows[0].empty() ? "0" : rows[0][0];
    }

    std::string connection_string_;
};

TEST_F(OdbcPostgresTest, ConnectsThroughADataSourceName) {
    const std::string dsn = ConnectionStringFrom("TESSORIN_TEST_PG_DSN");
    ASSERT_FALSE(dsn.empty());
    // The same DSN as strings written for ADO's ODBC bridge name it.
    std::string ado = dsn;
    for (const auto &[odbc, ado_key] :
         {std::pair{"DSN=", "Data Source="}, {";UID=", ";User ID="}, {";PWD=", ";Password="}}) {
        const std::size_t at = ado.find(odbc);
        ASSERT_NE(at, std::string::npos) << odbc;
        ado.replace(at, std::string(odbc).size(), ado_key);
    }
    const struct {
        const char *name;
        std::string connection_string;
    } cases[] = {
        {"ODBC's keys", dsn},
        {"ODBC named", "Provider=ODBC;" + dsn},
        {"ADO's keys", std::string(kAdoBridge) + ";" + ado},
        {"ADO's keys, a versioned name", std::string(kAdoBridge) + ".1;" + ado},
        {"in the Extended Properties", std::string(kAdoBridge) + ";Extended Properties={" + dsn + "}"},
    };
    for (const auto &[name, connection_string] : cases) {
        SCOPED_TRACE(name);
        const std::int32_t c = Connect(connection_string);
        ASSERT_GE(c, 0);
        EXPECT_EQ(ReadAll(c, "SELECT 6 * 7", 1), (Rows{{"42"}}));
        cAdoDBDisconnect(c);
        EXPECT_EQ(cAdoDBFirstConnection(), -1);
    }
}

TEST_F(OdbcPostgresTest, DisconnectEndsTheServerSession) {
    const std::string admin_string = ConnectionStringFrom("TESSORIN_TEST_PG_ADMIN");
    ASSERT_FALSE(admin_string.empty());
    const std::int32_t c = Connect(connection_string_);
    ASSERT_GE(c, 0);
    const std::string backend = BackendOf(c);
    cAdoDBDisconnect(c);

    const std::int32_t admin = Connect(admin_string);
    ASSERT_GE(admin, 0);
    // The server ends the session soon after the client says goodbye, not at once.
    Rows left;
    for (int attempt = 0; attempt < 100; ++attempt) {
        left = ReadAll(admin, "SELECT COUNT(*) FROM pg_stat_activity WHERE pid = " + backend, 1);
        if (left == Rows{{"0"}}) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(left, Rows{{"0"}}) << "backend " << backend << " outlived the disconnect";
    cAdoDBDisconnect(admin);
}

// What psqlodbc's fetching in batches through a server cursor (UseDeclareFetch)
// would change: the server refuses a cursor over a data-modifying WITH, and a
// batch that fails rolls back the host's whole transaction, not the statement.
TEST_F(OdbcPostgresTest, AResultRunsAsOneStatementOfTheHostsTransaction) {
    const std::int32_t c = Connect(connection_string_);
    ASSERT_GE(c, 0);
    const std::string table = Table(c, connection_string_, "whole");
    ASSERT_TRUE(Run(c, "CREATE TABLE " + table + " (a integer)"));
    ASSERT_TRUE(Run(c, "INSERT INTO " + table + " VALUES (1), (2), (3)"));

    EXPECT_EQ(ReadAll(c,
                      "WITH gone AS (DELETE FROM " + table +
                          " WHERE a > 1 RETURNING a) SELECT a FROM gone ORDER BY a",
                      1),
              (Rows{{"2"}, {"3"}}));
    EXPECT_EQ(ReadAll(c, "SELECT a FROM " + table, 1), (Rows{{"1"}}));

    ASSERT_TRUE(Run(c, "BEGIN"));
    ASSERT_TRUE(Run(c, "INSERT INTO " + table + " VALUES (4)"));
    // Fails on its last row, past any first batch.
    const std::int32_t cursor =
        cAdoDBCursorOpen(c, U16("SELECT n, 1 / (n - 200000) FROM generate_series(1, 200000) n").c_str());
    EXPECT_LT(cursor, 0);
    EXPECT_TRUE(Contains(Utf8(cGetAdoDBErrorDescription(c)), "division by zero"))
        << Utf8(cGetAdoDBErrorDescription(c));
    EXPECT_EQ(ReadAll(c, "SELECT a FROM " + table + " ORDER BY a", 1), (Rows{{"1"}, {"4"}}))
        << "the failure took back more than its own statement";
    ASSERT_TRUE(Run(c, "INSERT INTO " + table + " VALUES (5)"));
    ASSERT_TRUE(Run(c, "ROLLBACK"));
    EXPECT_EQ(ReadAll(c, "SELECT a FROM " + table, 1), (Rows{{"1"}})) << "the host's transaction had ended";
    cAdoDBDisconnect(c);
}

// Runs `call` on a thread of its own; a driver stuck in it cannot be taken back, so the run ends
// rather than stall.
void WithinOrEnd(const char *what, const std::function<void()> &call) {
    std::atomic<bool> done{false};
    std::thread runner([&] {
        call();
        done.store(true);
    });
    for (int waited = 0; !done.load() && waited < 30000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done.load()) {
        std::fprintf(stderr, "%s never returned: the driver is stuck; ending the run\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    runner.join();
}

// MariaDB's driver would send the server any file of this machine it names.
TEST_F(HostTest, MariaDbLocalInfileIsRefusedUnlessTheStringAllowsIt) {
    const std::string base = ConnectionStringFrom(kMariaDb.variable);
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(cAdoDBConnect(U16(base + ";Local Infile=yes").c_str()), -1);
    EXPECT_TRUE(Contains(Utf8(cGetAdoDBErrorDescription(-1)), "Local Infile takes 0 or 1"));
    for (const char *setting : {"", ";Local Infile=0", ";Local Infile=1"}) {
        SCOPED_TRACE(setting);
        const std::int32_t c = Connect(base + setting);
        ASSERT_GE(c, 0);
        const std::string table = Table(c, base, "infile");
        ASSERT_TRUE(Run(c, "CREATE TABLE " + table + " (line TEXT)"));
        const std::string load = "LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE " + table;
        const bool allowed = std::string(setting) == ";Local Infile=1";
        if (allowed) {
            // The driver sends it then, if the server takes it; nothing here decides that.
            cAdoDBExecute(c, U16(load).c_str());
        } else {
            EXPECT_FALSE(cAdoDBExecute(c, U16(load).c_str()));
            EXPECT_TRUE(Contains(Utf8(cGetAdoDBErrorDescription(c)), "LOAD DATA LOCAL INFILE is refused"))
                << Utf8(cGetAdoDBErrorDescription(c));
            EXPECT_LT(
                cAdoDBCursorOpen(
                    c, U16("/* x */ load data local infile '/etc/hostname' into table " + table).c_str()),
                0);
            EXPECT_EQ(ReadAll(c, "SELECT COUNT(*) FROM " + table, 1), (Rows{{"0"}}));
        }
        cAdoDBDisconnect(c);
    }
}

// psqlodbc spins for ever on a copy through the client, holding the lock all the while.
TEST_F(OdbcPostgresTest, CopyThroughTheClientIsRefusedBeforeTheDriverSpins) {
    const std::int32_t c = Connect(connection_string_);
    ASSERT_GE(c, 0);
    const std::string table = Table(c, connection_string_, "copy");
    ASSERT_TRUE(Run(c, "CREATE TABLE " + table + " (a integer, b text)"));
    ASSERT_TRUE(Run(c, "INSERT INTO " + table + " VALUES (1, 'x')"));
    const std::string statements[] = {
        "COPY " + table + " FROM STDIN",
        "copy " + table + " to stdout",
        "/* a /* nested */ comment */ -- and a line\n  CoPy (SELECT a FROM " + table +
            ") TO STDOUT WITH (FORMAT csv)",
        "SELECT 1; COPY " + table + " (a, b) FROM stdin;",
    };
    for (const std::string &statement : statements) {
        SCOPED_TRACE(statement);
        WithinOrEnd("cAdoDBExecute", [&] { EXPECT_FALSE(cAdoDBExecute(c, U16(statement).c_str())); });
        EXPECT_TRUE(
            Contains(Utf8(cGetAdoDBErrorDescription(c)), "COPY FROM STDIN and COPY TO STDOUT are refused"))
            << Utf8(cGetAdoDBErrorDescription(c));
        WithinOrEnd("cAdoDBCursorOpen", [&] { EXPECT_LT(cAdoDBCursorOpen(c, U16(statement).c_str()), 0); });
        EXPECT_TRUE(
            Contains(Utf8(cGetAdoDBErrorDescription(c)), "COPY FROM STDIN and COPY TO STDOUT are refused"));
    }
    // The words alone, in quotes, are no copy.
    EXPECT_EQ(ReadAll(c, "SELECT 'COPY t FROM STDIN', $q$COPY t TO STDOUT$q$", 2),
              (Rows{{"COPY t FROM STDIN", "COPY t TO STDOUT"}}));
    EXPECT_EQ(ReadAll(c, "SELECT a FROM " + table, 1), (Rows{{"1"}}));
    cAdoDBDisconnect(c);
}

TEST_F(OdbcPostgresTest, ServerGoneMidWalk) {
    const std::string admin_string = ConnectionStringFrom("TESSORIN_TEST_PG_ADMIN");
    ASSERT_FALSE(admin_string.empty());
    const std::int32_t c = Connect(connection_string_);
    const std::int32_t admin = Connect(admin_string);
    ASSERT_GE(c, 0);
    ASSERT_GE(admin, 0);
    const std::string table = Table(c, connection_string_, "gone");
    ASSERT_TRUE(Run(c, "CREATE TABLE " + table + " (id integer)"));
    ASSERT_TRUE(Run(c, "INSERT INTO " + table + " VALUES (1), (2), (3)"));
    const std::string backend = BackendOf(c);

    const std::int32_t cursor = cAdoDBCursorOpen(c, U16("SELECT id FROM " + table + " ORDER BY id").c_str());
    ASSERT_GE(cursor, 0);
    ASSERT_TRUE(cAdoDBCursorFetchRow(cursor));
    EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 0)), "1");
    // Waits until the backend has gone.
    ASSERT_EQ(ReadAll(admin, "SELECT pg_terminate_backend(" + backend + ", 30000)", 1), (Rows{{"1"}}));

    // The rest of the walk comes from the snapshot.
    std::vector<std::string> rest;
    while (cAdoDBCursorFetchRow(cursor)) rest.push_back(Utf8(cAdoDBGetRowField(cursor, 0)));
    EXPECT_EQ(rest, (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(cGetCursorErrorNumber(cursor), 6);
    cAdoDBCursorClose(cursor);

    // The next calls that reach the server fail with the driver's account:
    // the server's farewell (35), or, when psqlodbc had a statement_timeout
    // of its own to restore first, the send it could not make (26).
    for (const char *statement : {"INSERT INTO tsr_never VALUES (4)", "SELECT 1"}) {
        SCOPED_TRACE(statement);
        EXPECT_FALSE(cAdoDBExecute(c, U16(statement).c_str()));
        const std::string reason = Utf8(cGetAdoDBErrorDescription(c));
        const std::int32_t number = cGetAdoDBErrorNumber(c);
        EXPECT_TRUE(number == 35 || number == 26) << number << ": " << reason;
        EXPECT_TRUE(Contains(reason, "onnection")) << reason;
        EXPECT_FALSE(Contains(reason, "timed out")) << reason;
    }

    cAdoDBDisconnect(c);
    EXPECT_EQ(cAdoDBFirstConnection(), admin) << "the dead connection's slot is free again";
    cAdoDBDisconnect(admin);
    EXPECT_EQ(cAdoDBFirstConnection(), -1);
}

}  // namespace
}  // namespace tessorin::testing::providers
