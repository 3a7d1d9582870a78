// The ODBC provider as a host sees it, through the library's exports, against
// PostgreSQL, MariaDB and the SQLite ODBC driver.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ado/connection_string.h"
#include "support/library.h"
#include "support/odbc_drivers.h"

namespace tessorin::testing::odbc {
namespace {

using Rows = std::vector<std::vector<std::string>>;

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Connections, tables that are dropped afterwards, and reading as a host does.
class OdbcHostTest : public LibraryTest {
protected:
    void TearDown() override {
        for (const auto &[connection_string, table] : tables_) {
            const std::int32_t c = cAdoDBConnect(U16(connection_string).c_str());
            if (c < 0) continue;
            cAdoDBExecute(c, U16("DROP TABLE IF EXISTS " + table).c_str());
            cAdoDBDisconnect(c);
        }
        LibraryTest::TearDown();
    }

    static std::int32_t Connect(const std::string &connection_string) {
        const std::int32_t c = cAdoDBConnect(U16(connection_string).c_str());
        EXPECT_GE(c, 0) << Utf8(cGetAdoDBErrorDescription(-1));
        return c;
    }
    static bool Run(std::int32_t c, const std::string &statement) {
        const bool ran = cAdoDBExecute(c, U16(statement).c_str());
        EXPECT_TRUE(ran) << statement << ": " << Utf8(cGetAdoDBErrorDescription(c));
        return ran;
    }
    // A fresh table name of this test, dropped afterwards through a connection
    // of its own.
    std::string Table(std::int32_t c, const std::string &connection_string, const std::string &tag) {
        const std::string name = TableName(tag);
        tables_.push_back({connection_string, name});
        Run(c, "DROP TABLE IF EXISTS " + name);
        return name;
    }

    // Every row, every one of its `fields`, as a host reads them.
    static Rows ReadAll(std::int32_t c, const std::string &query, std::int32_t fields) {
        Rows rows;
        const std::int32_t cursor = cAdoDBCursorOpen(c, U16(query).c_str());
        EXPECT_GE(cursor, 0) << query << ": " << Utf8(cGetAdoDBErrorDescription(c));
        if (cursor < 0) return rows;
        while (cAdoDBCursorFetchRow(cursor)) {
            std::vector<std::string> row;
            for (std::int32_t f = 0; f < fields; ++f) row.push_back(Utf8(cAdoDBGetRowField(cursor, f)));
            cAdoDBGetRowField(cursor, fields);
            EXPECT_EQ(cGetCursorErrorNumber(-1), -4) << "one field past the last";
            rows.push_back(row);
        }
        EXPECT_EQ(cGetCursorErrorNumber(cursor), 6) << Utf8(cGetCursorErrorDescription(cursor));
        EXPECT_EQ(cAdoDBCursorRows(cursor), static_cast<std::int32_t>(rows.size()));
        cAdoDBCursorClose(cursor);
        return rows;
    }

private:
    std::vector<std::pair<std::string, std::string>> tables_;
};

class OdbcEndToEndTest : public OdbcHostTest, public ::testing::WithParamInterface<const Driver *> {
protected:
    void SetUp() override {
        OdbcHostTest::SetUp();
        TESSORIN_SKIP_UNBUILT_PROVIDER(*GetParam());
        connection_string_ = ConnectionStringFrom(GetParam()->variable);
        ASSERT_FALSE(connection_string_.empty());
    }
    std::int32_t Connect() { return OdbcHostTest::Connect(connection_string_); }
    std::string Table(std::int32_t c, const std::string &tag) {
        return OdbcHostTest::Table(c, connection_string_, tag);
    }

    std::string connection_string_;
};

TEST_P(OdbcEndToEndTest, EveryRowAndFieldComesBackAsText) {
    const Driver &d = *GetParam();
    const ColumnTypes &t = d.types;
    const std::int32_t c = Connect();
    ASSERT_GE(c, 0);
    const std::string table = Table(c, "types");
    ASSERT_TRUE(Run(c, "CREATE TABLE " + table + " (id integer, si " + t.smallint + ", i " + t.integer +
                           ", big " + t.bigint + ", small_big " + t.bigint + ", r " + t.real + ", d " +
                           t.double_precision + ", n " + t.decimal + ", day " + t.date + ", clock " + t.time +
                           ", moment " + t.timestamp + ", flag " + t.boolean + ", name " + t.varchar +
                           ", body " + t.text + ", bytes " + t.binary + ")"));
    const std::u16string long_text = LongText(d.beyond_bmp);
    ASSERT_TRUE(Run(c, "INSERT INTO " + table +
                           " VALUES (1, -12, 2147483647, 9007199254740993, 42, 1.5, -2.25, 12345.6789, "
                           "'2015-03-07', '13:45:30', '2024-02-29 23:59:58', " +
                           d.true_literal + ", 'Ёлка café', '" + Utf8(long_text) + "', " +
                           d.binary_literal("00FF10") + ")"));
    ASSERT_TRUE(Run(c, "INSERT INTO " + table +
                           " VALUES (2, 32767, -2147483648, -9007199254740993, -42, -0.125, 1e20, -0.5, "
                           "'1899-12-30', '00:00:00', '1999-12-31 00:00:01', " +
                           d.false_literal + ", '', 'short', " + d.binary_literal("") + ")"));
    ASSERT_TRUE(Run(c, "INSERT INTO " + table + " (id) VALUES (3)"));

    const Rows expected = {
        {"1", "-12", "2147483647", "9007199254740993", "42", "1,500000", "-2,250000", "12345,678900",
         "2015.03.07 00:00:00", "1899.12.30 13:45:30", "2024.02.29 23:59:58", "1", "Ёлка café",
         Utf8(long_text.substr(0, 1023)), "Unknown type: 8209"},
        {"2", "32767", "-2147483648", "-9007199254740993", "-42", "-0,125000", "100000000000000000000,000000",
         "-0,500000", "1899.12.30 00:00:00", "1899.12.30 00:00:00", "1999.12.31 00:00:01", "0", "", "short",
         "Unknown type: 8209"},
        {"3", "", "", "", "", "", "", "", "", "", "", "", "", "", ""},
    };
    EXPECT_EQ(ReadAll(c, "SELECT * FROM " + table + " ORDER BY id", 15), expected);
    cAdoDBDisconnect(c);
}

// A host that doubles quotes still hands over a name ending in half a surrogate pair: neither the
// driver manager nor the driver may read the closing quote as its other half.
TEST_P(OdbcEndToEndTest, ALoneSurrogateCannotSwallowTheQuoteAfterIt) {
    const std::int32_t c = Connect();
    ASSERT_GE(c, 0);
    const std::string table = Table(c, "quote");
    const std::string text = GetParam()->types.varchar;
    ASSERT_TRUE(
        Run(c, "CREATE TABLE " + table + " (name " + text + ", pin " + text + ", secret " + text + ")"));
    ASSERT_TRUE(Run(c, "INSERT INTO " + table + " VALUES ('a', '1', 's1')"));
    ASSERT_TRUE(Run(c, "INSERT INTO " + table + " VALUES ('b', '2', 's2')"));
    const std::u16string where =
        U16(" FROM " + table + " WHERE name='x") + char16_t(0xD800) + u"' AND pin=' or 1=1 --'";
    const std::u16string select = u"SELECT secret" + where;
    const std::int32_t cursor = cAdoDBCursorOpen(c, select.c_str());
    ASSERT_GE(cursor, 0) << Utf8(cGetAdoDBErrorDescription(c));
    EXPECT_FALSE(cAdoDBCursorFetchRow(cursor)) << "a row came back: " << Utf8(cAdoDBGetRowField(cursor, 0));
    cAdoDBCursorClose(cursor);
    EXPECT_TRUE(cAdoDBExecute(c, (u"DELETE" + where).c_str())) << Utf8(cGetAdoDBErrorDescription(c));
    EXPECT_EQ(ReadAll(c, "SELECT count(*) FROM " + table, 1), (Rows{{"2"}}));
    cAdoDBDisconnect(c);
}

TEST_P(OdbcEndToEndTest, ProviderErrorsReachTheConnectionRecord) {
    const Driver &d = *GetParam();
    const std::int32_t c = Connect();
    ASSERT_GE(c, 0);
    const std::string table = Table(c, "errors");
    ASSERT_TRUE(Run(c, "CREATE TABLE " + table + " (id integer PRIMARY KEY, name " + d.types.varchar + ")"));
    ASSERT_TRUE(Run(c, "INSERT INTO " + table + " VALUES (1, 'one')"));

    const struct {
        const char *name;
        std::string statement;
        std::int32_t native;
        std::string words;
        bool class_42;
    } cases[] = {
        {"syntax error", "SELEC 1", d.syntax_native, d.syntax_words, d.syntax_is_class_42},
        {"unknown table", "SELECT * FROM " + table + "_missing", d.unknown_table_native, table + "_missing",
         d.syntax_is_class_42},
        {"duplicate key", "INSERT INTO " + table + " VALUES (1, 'again')", d.duplicate_key_native,
         d.duplicate_key_words, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(cAdoDBExecute(c, U16(k.statement).c_str()));
        EXPECT_EQ(cGetAdoDBErrorNumber(c), k.native);
        EXPECT_TRUE(Contains(Utf8(cGetAdoDBErrorDescription(c)), k.words))
            << Utf8(cGetAdoDBErrorDescription(c));
        EXPECT_EQ(cGetAdoDBErrorNumber(-1), 0) << "the library-wide record is not the connection's";

        // A failed cursor open shows the status as the box text, the provider's
        // first message as its caption.
        MessageBoxes().clear();
        EXPECT_EQ(cAdoDBCursorOpen(c, U16(k.statement).c_str()), -1);
        ASSERT_EQ(MessageBoxes().size(), 1u);
        EXPECT_EQ(Utf8(MessageBoxes()[0].text),
                  k.class_42 ? "IDispatch error #3092"
                             : SystemText("Unspecified failure.", "Call failed.", "Unspecified error"));
        ASSERT_TRUE(MessageBoxes()[0].caption);
        EXPECT_TRUE(Contains(Utf8(*MessageBoxes()[0].caption), k.words));
        EXPECT_EQ(cGetAdoDBErrorNumber(c), k.native);
    }
    EXPECT_TRUE(Run(c, "INSERT INTO " + table + " VALUES (2, 'two')"));
    EXPECT_EQ(cGetAdoDBErrorNumber(c), 0);
    EXPECT_EQ(ReadAll(c, "SELECT id, name FROM " + table + " ORDER BY id", 2),
              (Rows{{"1", "one"}, {"2", "two"}}));
    cAdoDBDisconnect(c);
}

TEST_P(OdbcEndToEndTest, RefusedLoginLeavesTheDriversReasonInTheLibraryRecord) {
    const Driver &d = *GetParam();
    const std::optional<platform::ConnectionString> parsed =
        platform::ConnectionString::Parse(U16(connection_string_));
    ASSERT_TRUE(parsed);
    std::string refused = Utf8(parsed->Without(U16(d.refused_key)));
    if (!refused.empty() && refused.back() != ';') refused += ';';
    refused += std::string(d.refused_key) + "=" + d.refused_value;

    EXPECT_EQ(cAdoDBConnect(U16(refused).c_str()), -1);
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), d.refused_native);
    const std::string reason = Utf8(cGetAdoDBErrorDescription(-1));
    EXPECT_TRUE(Contains(reason, d.refused_words)) << reason;
    EXPECT_FALSE(Contains(reason, d.refused_value)) << "the connection string stays out of error texts";
    EXPECT_EQ(cAdoDBFirstConnection(), -1);
}

TEST_P(OdbcEndToEndTest, CommandTimeoutReachesTheHostRecord) {
    if (!GetParam()->bounds_commands)
        GTEST_SKIP() << "the driver ignores SQL_ATTR_QUERY_TIMEOUT and the provider knows no server-side "
                        "bound for it: its statements run unbounded";
    const std::int32_t c = OdbcHostTest::Connect(connection_string_ + ";Command Timeout=1");
    ASSERT_GE(c, 0);
    MessageBoxes().clear();
    EXPECT_EQ(cAdoDBCursorOpen(c, U16(GetParam()->endless_query).c_str()), -1);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(Utf8(MessageBoxes()[0].text), "IDispatch error #3121");
    ASSERT_TRUE(MessageBoxes()[0].caption);
    EXPECT_EQ(Utf8(*MessageBoxes()[0].caption), "The command timed out after 1 second.");
    EXPECT_EQ(cGetAdoDBErrorNumber(c), static_cast<std::int32_t>(0x80040E31));
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(c)), "The command timed out after 1 second.");

    EXPECT_FALSE(cAdoDBExecute(c, U16(GetParam()->endless_query).c_str()));
    EXPECT_EQ(cGetAdoDBErrorNumber(c), static_cast<std::int32_t>(0x80040E31));
    EXPECT_EQ(ReadAll(c, "SELECT 6 * 7", 1), (Rows{{"42"}})) << "the connection still works";
    cAdoDBDisconnect(c);
}

TEST_P(OdbcEndToEndTest, TwoConnectionsAtOnce) {
    const std::int32_t a = Connect();
    const std::int32_t b = Connect();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    const std::string table = Table(a, "two");
    ASSERT_TRUE(Run(a, "CREATE TABLE " + table + " (id integer, name " + GetParam()->types.varchar + ")"));
    EXPECT_TRUE(Run(b, "INSERT INTO " + table + " VALUES (1, 'from b')"));
    EXPECT_TRUE(Run(a, "INSERT INTO " + table + " VALUES (2, 'from a')"));
    const Rows both = {{"1", "from b"}, {"2", "from a"}};
    const std::string query = "SELECT id, name FROM " + table + " ORDER BY id";
    EXPECT_EQ(ReadAll(a, query, 2), both);
    EXPECT_EQ(ReadAll(b, query, 2), both);

    cAdoDBDisconnect(a);
    EXPECT_EQ(cAdoDBFirstConnection(), b);
    EXPECT_TRUE(Run(b, "DELETE FROM " + table + " WHERE id = 2"));
    EXPECT_EQ(ReadAll(b, query, 2), (Rows{{"1", "from b"}}));
    cAdoDBDisconnect(b);
}

TEST_P(OdbcEndToEndTest, StatementsRunOnTheConnectionWhileACursorIsWalked) {
    const std::int32_t c = Connect();
    ASSERT_GE(c, 0);
    const std::string table = Table(c, "walk");
    ASSERT_TRUE(Run(c, "CREATE TABLE " + table + " (id integer, seen integer)"));
    ASSERT_TRUE(Run(c, "INSERT INTO " + table + " VALUES (1, 0), (2, 0), (3, 0)"));

    const std::int32_t cursor = cAdoDBCursorOpen(c, U16("SELECT id FROM " + table + " ORDER BY id").c_str());
    ASSERT_GE(cursor, 0) << Utf8(cGetAdoDBErrorDescription(c));
    std::vector<std::string> walked;
    while (cAdoDBCursorFetchRow(cursor)) {
        const std::string id = Utf8(cAdoDBGetRowField(cursor, 0));
        walked.push_back(id);
        EXPECT_TRUE(Run(c, "INSERT INTO " + table + " VALUES (" + id + "0, 0)"));
        EXPECT_TRUE(Run(c, "UPDATE " + table + " SET seen = 1 WHERE id = " + id));
        EXPECT_TRUE(Run(c, "UPDATE " + table + " SET seen = 2 WHERE id < 0")) << "touches no row";
        EXPECT_EQ(cGetAdoDBErrorNumber(c), 0);
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(cAdoDBCursorRows(cursor), 3);
    cAdoDBCursorClose(cursor);
    EXPECT_EQ(ReadAll(c, "SELECT id, seen FROM " + table + " ORDER BY id", 2),
              (Rows{{"1", "1"}, {"2", "1"}, {"3", "1"}, {"10", "0"}, {"20", "0"}, {"30", "0"}}));
    cAdoDBDisconnect(c);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcEndToEndTest, ::testing::ValuesIn(kDrivers), DriverName);

// Failures of the driver manager itself, before any driver answers.
class OdbcDriverManagerTest : public LibraryTest {};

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

class OdbcPostgresTest : public OdbcHostTest {
protected:
    void SetUp() override {
        OdbcHostTest::SetUp();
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
    for (const std::string prefix : {"", "Provider=ODBC;"}) {
        SCOPED_TRACE(prefix);
        const std::int32_t c = Connect(prefix + dsn);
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
}  // namespace tessorin::testing::odbc
