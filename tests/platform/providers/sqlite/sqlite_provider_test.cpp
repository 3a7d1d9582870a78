// The SQLite provider, driven only through the platform's interfaces.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/com/error_info.h"
#include "platform/providers/sqlite/factory.h"
#include "platform/providers/sqlite/statement_cache.h"
#include "platform/providers/statement_connection.h"
#include "platform/text/utf.h"
#include "support/platform_calls.h"
#include "support/test_platform.h"

namespace tessorin::platform {
namespace {

using sqlite::CreateSqliteConnection;
using testing::Bstr;
using testing::ErrorsView;
using testing::ExecuteAll;
using testing::Index;
using testing::Query;
using testing::ReadErrors;
using testing::RecordCountOf;
using testing::StateOf;
using testing::TakeErrorDescription;
using testing::ValueAt;

std::string Narrow(std::u16string_view text) {
    return ToUtf8(text);
}

HRESULT OpenWith(Connection &connection, std::u16string_view connection_string) {
    return connection.Open(Bstr(connection_string).Get(), nullptr, nullptr, adConnectUnspecified);
}

RefPtr<Connection> Connect(std::u16string_view connection_string) {
    RefPtr<Connection> connection;
    EXPECT_EQ(CreateSqliteConnection(connection), S_OK);
    EXPECT_EQ(OpenWith(*connection, connection_string), S_OK) << Narrow(connection_string);
    return connection;
}

// The first column of the only row of `query`, as an integer.
std::int32_t ScalarOf(Connection &connection, std::u16string_view query) {
    RefPtr<Recordset> rows;
    EXPECT_EQ(Query(connection, query, rows), S_OK) << Narrow(query);
    if (!rows) return -1;
    ScopedVariant value;
    EXPECT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
    EXPECT_EQ(value.Get().vt, VT_I4);
    return value.Get().lVal;
}

// The connection's Errors hold one entry, numbered `native`, and it and the
// thread's error object read `text`.
void ExpectTheOneError(Connection &connection, std::int32_t native, std::string_view text) {
    const ErrorsView errors = ReadErrors(connection);
    EXPECT_EQ(errors.count, 1);
    EXPECT_EQ(errors.native, native);
    EXPECT_EQ(Narrow(errors.description), text);
    EXPECT_EQ(TakeErrorDescription(), errors.description);
}

class SqliteProviderTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = testing::MakeTemporaryFolder("tessorin-sqlite"); }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path File(std::string_view name) const { return folder_ / name; }
    static std::u16string DataSource(const std::filesystem::path &file) {
        return u"Provider=SQLite;Data Source=" + FromUtf8(file.string());
    }

    std::filesystem::path folder_;
};

TEST_F(SqliteProviderTest, ConnectionStateAndClosedConnectionRefusesWork) {
    RefPtr<Connection> connection;
    ASSERT_EQ(CreateSqliteConnection(connection), S_OK);
    EXPECT_EQ(StateOf(*connection), adStateClosed);

    ASSERT_EQ(OpenWith(*connection, u"Provider=SQLite;Data Source=:memory:"), S_OK);
    EXPECT_EQ(StateOf(*connection), adStateOpen);
    EXPECT_EQ(OpenWith(*connection, u"Provider=SQLite;Data Source=:memory:"), ADO_E_OBJECT_OPEN);
    EXPECT_EQ(StateOf(*connection), adStateOpen) << "a refused Open keeps the database";
    EXPECT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a)"), S_OK);

    ASSERT_EQ(connection->Close(), S_OK);
    EXPECT_EQ(StateOf(*connection), adStateClosed);
    (void)TakeErrorDescription();

    RefPtr<Recordset> rows;
    EXPECT_EQ(connection->Close(), ADO_E_OBJECT_CLOSED);
    EXPECT_TRUE(TakeErrorDescription());
    EXPECT_EQ(ExecuteAll(*connection, u"SELECT 1"), ADO_E_OBJECT_CLOSED);
    EXPECT_TRUE(TakeErrorDescription());
    EXPECT_EQ(Query(*connection, u"SELECT 1", rows), ADO_E_OBJECT_CLOSED);
    EXPECT_FALSE(rows);
    EXPECT_EQ(ReadErrors(*connection).count, 0) << "state errors are not provider errors";

    // Open again after Close: a fresh in-memory database.
    ASSERT_EQ(OpenWith(*connection, u"Provider=SQLite;Data Source=:memory:"), S_OK);
    EXPECT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a)"), S_OK);
}

TEST_F(SqliteProviderTest, MissingFileIsCreatedAndKeepsItsData) {
    const auto file = File("new.db");
    ASSERT_FALSE(std::filesystem::exists(file));
    {
        RefPtr<Connection> connection = Connect(DataSource(file));
        EXPECT_TRUE(std::filesystem::exists(file));
        ASSERT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a); INSERT INTO t VALUES (41), (1)"), S_OK);
    }
    RefPtr<Connection> again = Connect(DataSource(file));
    EXPECT_EQ(ScalarOf(*again, u"SELECT SUM(a) FROM t"), 42);
}

TEST_F(SqliteProviderTest, ReadOnlyModeRefusesWritesAndMissingFiles) {
    const auto file = File("ro.db");
    ASSERT_EQ(ExecuteAll(*Connect(DataSource(file)), u"CREATE TABLE t(a); INSERT INTO t VALUES (7)"), S_OK);

    RefPtr<Connection> reader = Connect(DataSource(file) + u";Mode=ReadOnly");
    EXPECT_EQ(ScalarOf(*reader, u"SELECT a FROM t"), 7);
    EXPECT_EQ(ExecuteAll(*reader, u"INSERT INTO t VALUES (8)"), E_FAIL);
    const ErrorsView errors = ReadErrors(*reader);
    EXPECT_EQ(errors.count, 1);
    EXPECT_EQ(errors.native & 0xFF, SQLITE_READONLY);
    EXPECT_EQ(TakeErrorDescription(), errors.description);
    EXPECT_EQ(ScalarOf(*reader, u"SELECT COUNT(*) FROM t"), 1);

    const auto missing = File("missing.db");
    RefPtr<Connection> connection;
    ASSERT_EQ(CreateSqliteConnection(connection), S_OK);
    EXPECT_EQ(OpenWith(*connection, DataSource(missing) + u";Mode=ReadOnly"), E_FAIL);
    EXPECT_EQ(StateOf(*connection), adStateClosed);
    EXPECT_EQ(ReadErrors(*connection).native & 0xFF, SQLITE_CANTOPEN);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(SqliteProviderTest, ConnectionStringsItRefuses) {
    const struct {
        const char *name;
        std::u16string_view connection_string;
    } cases[] = {
        {"no Data Source", u"Provider=SQLite"},
        {"empty Data Source", u"Provider=SQLite;Data Source="},
        {"unknown Mode", u"Provider=SQLite;Data Source=:memory:;Mode=Sideways"},
        {"Busy Timeout not a number", u"Provider=SQLite;Data Source=:memory:;Busy Timeout=soon"},
        {"negative Busy Timeout", u"Provider=SQLite;Data Source=:memory:;Busy Timeout=-1"},
        {"Busy Timeout past int", u"Provider=SQLite;Data Source=:memory:;Busy Timeout=99999999999"},
        {"a directory", u"Provider=SQLite;Data Source=/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<Connection> connection;
        ASSERT_EQ(CreateSqliteConnection(connection), S_OK);
        EXPECT_EQ(OpenWith(*connection, c.connection_string), E_FAIL);
        EXPECT_EQ(StateOf(*connection), adStateClosed);
        const ErrorsView errors = ReadErrors(*connection);
        EXPECT_EQ(errors.count, 1);
        EXPECT_FALSE(errors.description.empty());
        EXPECT_EQ(TakeErrorDescription(), errors.description);
    }
}

TEST_F(SqliteProviderTest, ConnectionStringsItAccepts) {
    const auto quoted = File("a;b.db");
    const struct {
        const char *name;
        std::u16string connection_string;
    } cases[] = {
        {"keys in any case", u"provider=sqlite;DATA SOURCE=:memory:;mode=readwrite;BUSY TIMEOUT=0"},
        {"quoted path with a ';'", u"Provider=SQLite;Data Source=\"" + FromUtf8(quoted.string()) + u"\""},
        {"user and password ignored", u"Provider=SQLite;Data Source=:memory:;User ID=x;Password=y"},
        {"timeouts of 0 wait for ever",
         u"Provider=SQLite;Data Source=:memory:;Connect Timeout=0;Command Timeout=0"},
        {"the largest timeouts",
         u"Provider=SQLite;Data Source=:memory:;connect timeout=2147483;COMMAND TIMEOUT=2147483"},
        // Each empty segment once searched the rest of the text for a '='.
        {"a megabyte of empty segments",
         u"Provider=SQLite;Data Source=:memory:" + std::u16string(1 << 20, u';')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<Connection> connection = Connect(c.connection_string);
        EXPECT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a)"), S_OK);
    }
    EXPECT_TRUE(std::filesystem::exists(quoted));
}

TEST_F(SqliteProviderTest, TimeoutValuesItRefusesNameTheirKey) {
    const std::u16string_view values[] = {u"soon", u"-1", u"1.5",     u"+5",
                                          u"1 0",  u"",   u"2147484", u"99999999999"};
    for (std::u16string_view key : {u"Connect Timeout", u"Command Timeout"}) {
        for (std::u16string_view value : values) {
            const std::u16string connection_string =
                u"Provider=SQLite;Data Source=:memory:;" + std::u16string(key) + u"=" + std::u16string(value);
            SCOPED_TRACE(Narrow(connection_string));
            RefPtr<Connection> connection;
            ASSERT_EQ(CreateSqliteConnection(connection), S_OK);
            EXPECT_EQ(OpenWith(*connection, connection_string), E_FAIL);
            EXPECT_EQ(StateOf(*connection), adStateClosed);
            const ErrorsView errors = ReadErrors(*connection);
            EXPECT_EQ(errors.count, 1);
            EXPECT_NE(Narrow(errors.description).find(Narrow(key)), std::string::npos)
                << Narrow(errors.description);
            EXPECT_EQ(TakeErrorDescription(), errors.description);
        }
    }
}

TEST_F(SqliteProviderTest, CommandTimeoutStopsAStatementThatNeverEnds) {
    RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:;Command Timeout=1");
    // Counts for ever: the work is all in the step that takes the one row.
    const std::u16string_view endless =
        u"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
    RefPtr<Recordset> rows;
    const struct {
        const char *name;
        std::function<HRESULT()> run;
    } cases[] = {
        {"Execute", [&] { return ExecuteAll(*connection, endless); }},
        {"cursor open", [&] { return Query(*connection, endless, rows); }},
        {"cursor open after a statement that ran",
         [&] {
             return Query(*connection, u"CREATE TABLE IF NOT EXISTS t(a); " + std::u16string(endless), rows);
         }},
        {"cursor open of the statement kept from before", [&] { return Query(*connection, endless, rows); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), DB_E_ABORTLIMITREACHED);
        EXPECT_FALSE(rows);
        ExpectTheOneError(*connection, DB_E_ABORTLIMITREACHED, "The command timed out after 1 second.");
        // The next command has a deadline of its own.
        EXPECT_EQ(ScalarOf(*connection, u"SELECT 6 * 7"), 42);
    }
}

TEST_F(SqliteProviderTest, BusyTimeoutReachesSqlite) {
    const struct {
        const char *name;
        std::u16string_view option;
        std::int32_t milliseconds;
    } cases[] = {
        {"default", u"", 5000},
        {"given", u";Busy Timeout=250", 250},
        {"zero turns waiting off", u";Busy Timeout=0", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<Connection> connection =
            Connect(u"Provider=SQLite;Data Source=:memory:" + std::u16string(c.option));
        EXPECT_EQ(ScalarOf(*connection, u"PRAGMA busy_timeout"), c.milliseconds);
    }
}

TEST_F(SqliteProviderTest, FileColonNameIsAPathNotAUri) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: a Windows file name cannot hold ':'";
#endif
    RefPtr<Connection> connection;
    ASSERT_EQ(CreateSqliteConnection(connection), S_OK);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    // Read as a URI this would open read-only and fail on the missing file.
    const HRESULT hr = OpenWith(*connection, u"Provider=SQLite;Data Source=file:plain.db?mode=ro");
    const bool created = std::filesystem::exists(folder_ / "file:plain.db?mode=ro");
    std::filesystem::current_path(previous);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(created);
}

TEST_F(SqliteProviderTest, ExecuteRunsEveryStatementInOrder) {
    RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:");
    ScopedVariant affected;
    ASSERT_EQ(ExecuteAll(*connection,
                         u"CREATE TABLE t(a);;\n"
                         u"INSERT INTO t VALUES (1); -- a comment between statements\n"
                         u"INSERT INTO t SELECT a + 1 FROM t;"
                         u"/* the last one */ INSERT INTO t SELECT a + 10 FROM t;  ",
                         affected.Ptr()),
              S_OK);
    EXPECT_EQ(affected.Get().vt, VT_I4);
    EXPECT_EQ(affected.Get().lVal, 2);
    EXPECT_EQ(ScalarOf(*connection, u"SELECT group_concat(a, ',') = '1,2,11,12' FROM t"), 1);
    EXPECT_EQ(ExecuteAll(*connection, u"  -- nothing but a comment\n ;"), S_OK);
}

TEST_F(SqliteProviderTest, RecordsAffectedCountsTheLastStatementOnly) {
    const struct {
        const char *name;
        std::u16string_view statements;
        std::int32_t expected;
    } cases[] = {
        {"one insert of three rows", u"INSERT INTO t VALUES (1), (2), (3)", 3},
        {"an update after inserts", u"INSERT INTO t VALUES (1), (2), (3); UPDATE t SET a = 0 WHERE a > 1", 2},
        {"a delete matching nothing", u"INSERT INTO t VALUES (1); DELETE FROM t WHERE a = 5", 0},
        {"a create after inserts", u"INSERT INTO t VALUES (1), (2); CREATE TABLE u(b)", 0},
        {"a select after inserts", u"INSERT INTO t VALUES (1), (2); SELECT * FROM t", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:");
        ASSERT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a)"), S_OK);
        ScopedVariant affected;
        ASSERT_EQ(ExecuteAll(*connection, c.statements, affected.Ptr()), S_OK);
        EXPECT_EQ(affected.Get().vt, VT_I4);
        EXPECT_EQ(affected.Get().lVal, c.expected);
    }
}

TEST_F(SqliteProviderTest, FailingStatementStopsTheRestAndKeepsTheEarlierOnes) {
    RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:");
    ASSERT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a)"), S_OK);
    EXPECT_EQ(
        ExecuteAll(*connection,
                   u"INSERT INTO t VALUES (1); INSERT INTO nowhere VALUES (2); INSERT INTO t VALUES (3)"),
        DB_E_ERRORSINCOMMAND);
    EXPECT_EQ(ScalarOf(*connection, u"SELECT group_concat(a) = '1' FROM t"), 1);
}

TEST_F(SqliteProviderTest, FailuresCarrySqliteCodeAndMessage) {
    const struct {
        const char *name;
        std::u16string_view statement;
        HRESULT status;
        std::int32_t native;
        std::u16string_view description;
    } cases[] = {
        {"syntax error", u"SELEC 1", DB_E_ERRORSINCOMMAND, SQLITE_ERROR, u"near \"SELEC\": syntax error"},
        {"unknown table", u"SELECT * FROM nowhere", DB_E_ERRORSINCOMMAND, SQLITE_ERROR,
         u"no such table: nowhere"},
        {"unknown column", u"SELECT absent FROM t", DB_E_ERRORSINCOMMAND, SQLITE_ERROR,
         u"no such column: absent"},
        {"unique violation", u"INSERT INTO t VALUES (2, 'one')", E_FAIL, SQLITE_CONSTRAINT_UNIQUE,
         u"UNIQUE constraint failed: t.name"},
        {"primary key violation", u"INSERT INTO t VALUES (1, 'two')", E_FAIL, SQLITE_CONSTRAINT_PRIMARYKEY,
         u"UNIQUE constraint failed: t.id"},
        {"error while running", u"SELECT abs(-9223372036854775807 - 1)", E_FAIL, SQLITE_ERROR,
         u"integer overflow"},
    };
    RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:");
    ASSERT_EQ(ExecuteAll(*connection,
                         u"CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT UNIQUE);"
                         u"INSERT INTO t VALUES (1, 'one')"),
              S_OK);
    // One connection for every case: each failure replaces the one before.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteAll(*connection, c.statement), c.status);
        const ErrorsView errors = ReadErrors(*connection);
        EXPECT_EQ(errors.count, 1);
        EXPECT_EQ(errors.native, c.native);
        EXPECT_EQ(Narrow(errors.description), Narrow(c.description));
        EXPECT_EQ(TakeErrorDescription(), errors.description);
    }
    EXPECT_EQ(ExecuteAll(*connection, u"SELECT 1"), S_OK);
    EXPECT_EQ(ReadErrors(*connection).native, SQLITE_ERROR) << "success leaves the last failure's entry";
}

TEST_F(SqliteProviderTest, BusyDatabaseFailsWithSqliteBusy) {
    const auto file = File("busy.db");
    RefPtr<Connection> holder = Connect(DataSource(file));
    ASSERT_EQ(ExecuteAll(*holder, u"CREATE TABLE t(a); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)"), S_OK);
    RefPtr<Connection> waiter = Connect(DataSource(file) + u";Busy Timeout=0");
    RefPtr<Recordset> rows;
    EXPECT_EQ(Query(*waiter, u"SELECT * FROM t", rows), E_FAIL);
    EXPECT_FALSE(rows);
    EXPECT_EQ(ReadErrors(*waiter).native & 0xFF, SQLITE_BUSY);
    ASSERT_EQ(ExecuteAll(*holder, u"COMMIT"), S_OK);
    EXPECT_EQ(ScalarOf(*waiter, u"SELECT COUNT(*) FROM t"), 1);
    // The text that met the lock, its statement kept, runs once the lock is gone.
    ASSERT_EQ(Query(*waiter, u"SELECT * FROM t", rows), S_OK);
    EXPECT_EQ(RecordCountOf(*rows), 1);
}

// What a cursor open gives: its failure, or its columns and every value.
struct Outcome {
    HRESULT status = S_OK;
    std::int32_t native = 0;
    std::string description;
    std::int32_t state = -1;
    std::int32_t columns = -1;
    std::vector<std::string> values;
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *out) {
    *out << "status " << o.status << ", native " << o.native << " \"" << o.description << "\", state "
         << o.state << ", " << o.columns << " columns:";
    for (const std::string &value : o.values) *out << " [" << value << "]";
}

std::string Describe(const VARIANT &v) {
    switch (v.vt) {
        case VT_NULL:
            return "NULL";
        case VT_I4:
            return std::to_string(v.lVal);
        case VT_R8:
            return std::to_string(v.dblVal);
        case VT_BSTR:
            return Narrow(BstrView(v.bstrVal));
        default:
            return "vt " + std::to_string(v.vt);
    }
}

Outcome OutcomeOf(Connection &connection, std::u16string_view query) {
    Outcome o;
    RefPtr<Recordset> rows;
    o.status = Query(connection, query, rows);
    if (Failed(o.status)) {
        const ErrorsView errors = ReadErrors(connection);
        o.native = errors.native;
        o.description = Narrow(errors.description);
        (void)TakeErrorDescription();
        return o;
    }
    o.state = StateOf(*rows);
    if (o.state != adStateOpen) return o;
    RefPtr<Fields> fields;
    EXPECT_EQ(rows->get_Fields(fields), S_OK);
    EXPECT_EQ(fields->get_Count(&o.columns), S_OK);
    for (VARIANT_BOOL eof = VARIANT_FALSE; rows->get_EOF(&eof) == S_OK && !eof; rows->MoveNext()) {
        for (std::int32_t c = 0; c < o.columns; ++c) {
            ScopedVariant value;
            EXPECT_EQ(ValueAt(*rows, c, value.Ptr()), S_OK);
            o.values.push_back(Describe(value.Get()));
        }
    }
    return o;
}

TEST_F(SqliteProviderTest, AKeptStatementAfterASchemaChangeGivesWhatAFreshPrepareGives) {
    const struct {
        const char *name;
        std::u16string_view setup;
        std::u16string_view query;
        std::u16string_view change;
        bool elsewhere;  // the change made on another connection
    } cases[] = {
        {"a column added", u"CREATE TABLE t(a); INSERT INTO t VALUES (1)", u"SELECT * FROM t",
         u"ALTER TABLE t ADD COLUMN b DEFAULT 'x'", false},
        {"a column added elsewhere", u"CREATE TABLE t(a); INSERT INTO t VALUES (1)", u"SELECT * FROM t",
         u"ALTER TABLE t ADD COLUMN b DEFAULT 'x'", true},
        {"the table dropped", u"CREATE TABLE t(a); INSERT INTO t VALUES (1)", u"SELECT * FROM t",
         u"DROP TABLE t", false},
        {"the table dropped elsewhere", u"CREATE TABLE t(a); INSERT INTO t VALUES (1)", u"SELECT a FROM t",
         u"DROP TABLE t", true},
        {"the table made again with other columns", u"CREATE TABLE t(a); INSERT INTO t VALUES (1)",
         u"SELECT * FROM t", u"DROP TABLE t; CREATE TABLE t(x, y, z); INSERT INTO t VALUES (7, 8, 9)", false},
        {"a column renamed", u"CREATE TABLE t(a); INSERT INTO t VALUES (1)", u"SELECT a FROM t",
         u"ALTER TABLE t RENAME COLUMN a TO c", false},
        {"a view replaced", u"CREATE TABLE t(a); INSERT INTO t VALUES (2); CREATE VIEW v AS SELECT a FROM t",
         u"SELECT * FROM v", u"DROP VIEW v; CREATE VIEW v AS SELECT a, a * 2 FROM t", false},
        {"a pragma's table made", u"CREATE TABLE other(z)", u"PRAGMA table_info(t)", u"CREATE TABLE t(a, b)",
         false},
        {"an insert's table gains a default", u"CREATE TABLE t(a, b)",
         u"INSERT INTO t(a) VALUES (1) RETURNING *", u"DROP TABLE t; CREATE TABLE t(a, b DEFAULT 'd')",
         false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string source = DataSource(File("schema" + std::to_string(n++) + ".db"));
        RefPtr<Connection> kept = Connect(source);
        ASSERT_EQ(ExecuteAll(*kept, c.setup), S_OK);
        const Outcome before = OutcomeOf(*kept, c.query);
        EXPECT_EQ(OutcomeOf(*kept, c.query), before) << "the same text twice";
        ASSERT_EQ(ExecuteAll(c.elsewhere ? *Connect(source) : *kept, c.change), S_OK);
        const Outcome after = OutcomeOf(*kept, c.query);
        EXPECT_EQ(after, OutcomeOf(*Connect(source), c.query));
        EXPECT_NE(after, before) << "the change shows";
        // And once more, whatever became of the statement kept.
        EXPECT_EQ(OutcomeOf(*kept, c.query), OutcomeOf(*Connect(source), c.query));
        EXPECT_EQ(ExecuteAll(*kept, c.query), ExecuteAll(*Connect(source), c.query));
    }
}

TEST_F(SqliteProviderTest, AStatementThatFailedRunsAgainOnceTheCauseIsGone) {
    RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:");
    ASSERT_EQ(ExecuteAll(*connection,
                         u"CREATE TABLE t(a); INSERT INTO t VALUES (-9223372036854775807 - 1);"
                         u"CREATE TABLE u(a UNIQUE); INSERT INTO u VALUES (1)"),
              S_OK);
    const std::u16string_view overflow = u"SELECT abs(a) FROM t";
    const std::u16string_view duplicate = u"INSERT INTO u VALUES (1)";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        RefPtr<Recordset> rows;
        EXPECT_EQ(Query(*connection, overflow, rows), E_FAIL);
        ExpectTheOneError(*connection, SQLITE_ERROR, "integer overflow");
        EXPECT_EQ(ExecuteAll(*connection, duplicate), E_FAIL);
        ExpectTheOneError(*connection, SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: u.a");
    }
    ASSERT_EQ(ExecuteAll(*connection, u"UPDATE t SET a = -5; DELETE FROM u"), S_OK);
    EXPECT_EQ(ScalarOf(*connection, overflow), 5);
    EXPECT_EQ(ExecuteAll(*connection, duplicate), S_OK);
    EXPECT_EQ(ScalarOf(*connection, u"SELECT COUNT(*) FROM u"), 1);
}

TEST_F(SqliteProviderTest, MoreTextsThanTheCacheHoldsEachGiveTheirOwn) {
    RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:");
    const int texts = 3 * static_cast<int>(sqlite::StatementCache::kCapacity);
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < texts; ++k) {
            SCOPED_TRACE(k);
            const std::u16string query = FromUtf8("SELECT " + std::to_string(k));
            EXPECT_EQ(ScalarOf(*connection, query), k);
            // One text used all along stays right while the others come and go.
            EXPECT_EQ(ScalarOf(*connection, u"SELECT -1"), -1);
        }
    }
    // Texts of several statements, and ones that differ only in what follows
    // the statement, are told apart.
    ASSERT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a)"), S_OK);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(ScalarOf(*connection, u"INSERT INTO t VALUES (1); SELECT COUNT(*) FROM t"), i);
        EXPECT_EQ(ScalarOf(*connection, u"SELECT 7;"), 7);
        EXPECT_EQ(ScalarOf(*connection, u"SELECT 7; SELECT 8"), 7);
        EXPECT_EQ(ScalarOf(*connection, u"SELECT 7 -- seven"), 7);
    }
}

TEST_F(SqliteProviderTest, StatementsKeptGoWhenTheConnectionClosesOrIsReleased) {
    const auto use = [](Connection &connection) {
        for (int k = 0; k < 20; ++k)
            EXPECT_EQ(ScalarOf(connection, FromUtf8("SELECT " + std::to_string(k))), k);
    };
    // SQLite's own first-use allocations happen here.
    use(*Connect(u"Provider=SQLite;Data Source=:memory:"));
    const sqlite3_int64 before = sqlite3_memory_used();

    RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:");
    use(*connection);
    ASSERT_EQ(connection->Close(), S_OK);
    // A statement left would keep the closed database alive as a zombie.
    EXPECT_EQ(sqlite3_memory_used(), before) << "after Close";
    // Open again: the statements of the database before are gone, not reused.
    ASSERT_EQ(OpenWith(*connection, u"Provider=SQLite;Data Source=:memory:"), S_OK);
    EXPECT_EQ(ScalarOf(*connection, u"SELECT 3"), 3);
    ASSERT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a)"), S_OK);

    use(*connection);
    connection.Reset();
    EXPECT_EQ(sqlite3_memory_used(), before) << "after the release";
}

TEST(SqliteStatementCacheTest, KeepsABoundedNumberByExactTextAndFinalizesThemAll) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    auto prepare = [&](const std::u16string &text) {
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare16_v2(db, text.data(), -1, &statement, nullptr), SQLITE_OK);
        return statement;
    };
    auto text = [](int k) { return FromUtf8("SELECT " + std::to_string(k)); };
    auto count = [&] {
        std::size_t n = 0;
        for (sqlite3_stmt *s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++n;
        return n;
    };
    {
        sqlite::StatementCache cache;
        const int texts = static_cast<int>(sqlite::StatementCache::kCapacity) + 4;
        for (int k = 0; k < texts; ++k) cache.Keep(text(k), prepare(text(k)));
        EXPECT_EQ(count(), sqlite::StatementCache::kCapacity) << "the ones used longest ago finalized";
        EXPECT_EQ(cache.Take(text(3)), nullptr);
        sqlite3_stmt *last = cache.Take(text(texts - 1));
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(cache.Take(text(texts - 1)), nullptr) << "never to a second user while in use";
        EXPECT_EQ(cache.Take(text(texts - 1) + u" "), nullptr) << "the exact text only";
        // Given back half stepped: reset, so it holds no read lock.
        ASSERT_EQ(sqlite3_step(last), SQLITE_ROW);
        cache.Return(last);
        EXPECT_FALSE(sqlite3_stmt_busy(last));
        EXPECT_EQ(cache.Take(text(texts - 1)), last);
        cache.Drop(last);
        EXPECT_EQ(cache.Take(text(texts - 1)), nullptr);
        EXPECT_EQ(count(), sqlite::StatementCache::kCapacity - 1);
        EXPECT_EQ(sqlite3_close(db), SQLITE_BUSY) << "its statements keep the database";
    }
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

class SqliteRecordsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection_ = Connect(u"Provider=SQLite;Data Source=:memory:");
        ASSERT_EQ(ExecuteAll(*connection_,
                             u"CREATE TABLE t(id INTEGER, name TEXT);"
                             u"INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')"),
                  S_OK);
    }
    RefPtr<Recordset> Rows(std::u16string_view query) {
        RefPtr<Recordset> rows;
        EXPECT_EQ(Query(*connection_, query, rows), S_OK) << Narrow(query);
        return rows;
    }
    std::u16string NameAt(Recordset &rows) {
        ScopedVariant value;
        EXPECT_EQ(ValueAt(rows, 1, value.Ptr()), S_OK);
        return value.Get().vt == VT_BSTR ? std::u16string(BstrView(value.Get().bstrVal)) : u"?";
    }
    static VARIANT_BOOL EofOf(Recordset &rows) {
        VARIANT_BOOL eof = 1;
        EXPECT_EQ(rows.get_EOF(&eof), S_OK);
        return eof;
    }

    RefPtr<Connection> connection_;
};

TEST_F(SqliteRecordsetTest, WalksRowByRow) {
    RefPtr<Recordset> rows = Rows(u"SELECT id, name FROM t ORDER BY id");
    ASSERT_TRUE(rows);
    EXPECT_EQ(StateOf(*rows), adStateOpen);
    std::int32_t count = 0;
    ASSERT_EQ(rows->get_RecordCount(&count), S_OK);
    EXPECT_EQ(count, 3);

    // Stands on the first row before any move.
    const std::u16string_view names[] = {u"one", u"two", u"three"};
    for (std::u16string_view name : names) {
        EXPECT_EQ(EofOf(*rows), VARIANT_FALSE);
        EXPECT_EQ(Narrow(NameAt(*rows)), Narrow(name));
        ASSERT_EQ(rows->MoveNext(), S_OK);
    }
    EXPECT_EQ(EofOf(*rows), VARIANT_TRUE);
    EXPECT_EQ(rows->MoveNext(), ADO_E_NO_CURRENT_RECORD);
    ScopedVariant value;
    EXPECT_EQ(ValueAt(*rows, 0, value.Ptr()), ADO_E_NO_CURRENT_RECORD);
    EXPECT_TRUE(TakeErrorDescription());

    ASSERT_EQ(rows->MoveFirst(), S_OK);
    EXPECT_EQ(EofOf(*rows), VARIANT_FALSE);
    EXPECT_EQ(Narrow(NameAt(*rows)), "one");
}

TEST_F(SqliteRecordsetTest, FieldsByIndexAndAFieldFollowsTheCurrentRow) {
    RefPtr<Recordset> rows = Rows(u"SELECT id, name FROM t ORDER BY id");
    ASSERT_TRUE(rows);
    RefPtr<Fields> fields;
    ASSERT_EQ(rows->get_Fields(fields), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(fields->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);

    const struct {
        const char *name;
        VARTYPE vt;
        std::int64_t position;
        HRESULT status;
    } indexes[] = {
        {"VT_I2 1", VT_I2, 1, S_OK},
        {"VT_UI1 0", VT_UI1, 0, S_OK},
        {"VT_I8 1", VT_I8, 1, S_OK},
        {"past the end", VT_I4, 2, ADO_E_ITEM_NOT_FOUND},
        {"negative", VT_I4, -1, ADO_E_ITEM_NOT_FOUND},
    };
    for (const auto &c : indexes) {
        SCOPED_TRACE(c.name);
        VARIANT index;
        VariantInit(&index);
        index.vt = c.vt;
        if (c.vt == VT_I2) index.iVal = static_cast<std::int16_t>(c.position);
        if (c.vt == VT_UI1) index.bVal = static_cast<std::uint8_t>(c.position);
        if (c.vt == VT_I4) index.lVal = static_cast<std::int32_t>(c.position);
        if (c.vt == VT_I8) index.llVal = c.position;
        RefPtr<Field> field;
        EXPECT_EQ(fields->get_Item(index, field), c.status);
        EXPECT_EQ(static_cast<bool>(field), c.status == S_OK);
    }

    RefPtr<Field> name;
    ASSERT_EQ(fields->get_Item(Index(1), name), S_OK);
    // The field alone keeps the rows alive.
    fields.Reset();
    ASSERT_EQ(rows->MoveNext(), S_OK);
    RefPtr<Recordset> keep = rows;
    rows.Reset();
    ScopedVariant value;
    ASSERT_EQ(name->get_Value(value.Ptr()), S_OK);
    ASSERT_EQ(value.Get().vt, VT_BSTR);
    EXPECT_EQ(Narrow(BstrView(value.Get().bstrVal)), "two");

    ASSERT_EQ(keep->Close(), S_OK);
    keep.Reset();
    ScopedVariant after_close;
    EXPECT_EQ(name->get_Value(after_close.Ptr()), ADO_E_OBJECT_CLOSED);
}

TEST_F(SqliteRecordsetTest, SnapshotIgnoresLaterWritesAndTheConnectionClosing) {
    RefPtr<Recordset> rows = Rows(u"SELECT id, name FROM t ORDER BY id");
    ASSERT_TRUE(rows);
    ASSERT_EQ(ExecuteAll(*connection_, u"DELETE FROM t; INSERT INTO t VALUES (9, 'nine')"), S_OK);
    ASSERT_EQ(connection_->Close(), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(rows->get_RecordCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Narrow(NameAt(*rows)), "one");
    ASSERT_EQ(rows->MoveNext(), S_OK);
    EXPECT_EQ(Narrow(NameAt(*rows)), "two");
}

TEST_F(SqliteRecordsetTest, SeveralStatementsRunUpToTheFirstWithColumns) {
    RefPtr<Recordset> rows =
        Rows(u"INSERT INTO t VALUES (4, 'four'); SELECT COUNT(*) FROM t; INSERT INTO t VALUES (5, 'five')");
    ASSERT_TRUE(rows);
    ScopedVariant value;
    ASSERT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
    EXPECT_EQ(value.Get().lVal, 4);
    EXPECT_EQ(ScalarOf(*connection_, u"SELECT MAX(id) FROM t"), 4)
        << "the statement after the rows never ran";
}

TEST_F(SqliteRecordsetTest, StatementWithoutColumnsGivesAClosedRecordset) {
    for (std::int32_t options : {-1, 0}) {
        SCOPED_TRACE(options);
        RefPtr<Recordset> rows;
        ScopedVariant affected;
        ASSERT_EQ(connection_->Execute(Bstr(u"UPDATE t SET name = 'x' WHERE id < 3").Get(), affected.Ptr(),
                                       options, rows),
                  S_OK);
        ASSERT_TRUE(rows);
        EXPECT_EQ(affected.Get().lVal, 2);
        EXPECT_EQ(StateOf(*rows), adStateClosed);
    }
    RefPtr<Recordset> rows = Rows(u"CREATE TABLE made(a)");
    ASSERT_TRUE(rows);
    EXPECT_EQ(StateOf(*rows), adStateClosed);
    EXPECT_EQ(ScalarOf(*connection_, u"SELECT COUNT(*) FROM made"), 0) << "the statement ran";

    std::int32_t count = 0;
    VARIANT_BOOL eof = 0;
    RefPtr<Fields> fields;
    EXPECT_EQ(rows->get_RecordCount(&count), ADO_E_OBJECT_CLOSED);
    EXPECT_EQ(rows->MoveFirst(), ADO_E_OBJECT_CLOSED);
    EXPECT_EQ(rows->MoveNext(), ADO_E_OBJECT_CLOSED);
    EXPECT_EQ(rows->get_EOF(&eof), ADO_E_OBJECT_CLOSED);
    EXPECT_EQ(rows->get_Fields(fields), ADO_E_OBJECT_CLOSED);
    EXPECT_EQ(rows->Close(), ADO_E_OBJECT_CLOSED);
}

TEST_F(SqliteRecordsetTest, CursorOverNoStatementFailsWhereExecuteRunsNothing) {
    const struct {
        const char *name;
        std::optional<std::u16string_view> text;  // nullopt: a null BSTR
    } cases[] = {
        {"empty", u""},
        {"blanks", u"  \t\r\n "},
        {"line comment", u"-- c"},
        {"block comment", u"/* c */"},
        {"lone ';'", u";"},
        {"null", std::nullopt},
    };
    // A provider failure first, so that entries left standing show.
    ASSERT_EQ(ExecuteAll(*connection_, u"SELEC 1"), DB_E_ERRORSINCOMMAND);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedBstr text(c.text ? Bstr(*c.text).Release() : nullptr);
        RefPtr<Recordset> rows;
        EXPECT_EQ(connection_->OpenRecordset(text.Get(), adOpenStatic, adLockReadOnly, 0, rows), E_FAIL);
        EXPECT_FALSE(rows);
        ExpectTheOneError(*connection_, E_FAIL, "The statement is empty.");

        ScopedVariant affected;
        EXPECT_EQ(connection_->Execute(text.Get(), affected.Ptr(), adExecuteNoRecords, rows), S_OK);
        EXPECT_EQ(affected.Get().lVal, 0);
    }
}

TEST_F(SqliteRecordsetTest, CloseFreesTheRows) {
    RefPtr<Recordset> rows = Rows(u"SELECT id FROM t");
    ASSERT_TRUE(rows);
    RefPtr<Fields> fields;
    ASSERT_EQ(rows->get_Fields(fields), S_OK);
    ASSERT_EQ(rows->Close(), S_OK);
    EXPECT_EQ(StateOf(*rows), adStateClosed);
    std::int32_t count = 0;
    EXPECT_EQ(fields->get_Count(&count), ADO_E_OBJECT_CLOSED);
    EXPECT_EQ(rows->get_RecordCount(&count), ADO_E_OBJECT_CLOSED);
}

TEST_F(SqliteRecordsetTest, MoveFirstOnNoRowsIsNotAProviderError) {
    // A provider failure first, so that a wrongly cleared or added entry shows.
    ASSERT_EQ(ExecuteAll(*connection_, u"SELEC 1"), DB_E_ERRORSINCOMMAND);
    RefPtr<Recordset> rows = Rows(u"SELECT id FROM t WHERE 0");
    ASSERT_TRUE(rows);
    EXPECT_EQ(StateOf(*rows), adStateOpen);
    std::int32_t count = -1;
    ASSERT_EQ(rows->get_RecordCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(EofOf(*rows), VARIANT_TRUE);
    (void)TakeErrorDescription();

    EXPECT_EQ(rows->MoveFirst(), ADO_E_NO_CURRENT_RECORD);
    EXPECT_TRUE(TakeErrorDescription());
    const ErrorsView errors = ReadErrors(*connection_);
    EXPECT_EQ(errors.count, 1);
    EXPECT_EQ(Narrow(errors.description), "near \"SELEC\": syntax error");
}

TEST_F(SqliteRecordsetTest, FailingQueryGivesNoRecordset) {
    RefPtr<Recordset> rows;
    EXPECT_EQ(Query(*connection_, u"SELECT abs(-9223372036854775807 - 1) FROM t", rows), E_FAIL);
    EXPECT_FALSE(rows);
    EXPECT_EQ(Query(*connection_, u"SELECT * FROM t WHERE", rows), DB_E_ERRORSINCOMMAND);
    EXPECT_FALSE(rows);
}

// Days and the fraction of a day, as an OLE date.
constexpr double Ole(double days, int hours, int minutes, double seconds) {
    const double time = (hours * 3600 + minutes * 60 + seconds) / 86400.0;
    return days < 0 ? days - time : days + time;
}
constexpr double k20240229 = 45351;

struct Expected {
    VARTYPE vt;
    double number;             // VT_I4, VT_R8, VT_DATE, VT_BOOL
    std::u16string_view text;  // VT_BSTR
    std::string_view bytes;    // VT_ARRAY | VT_UI1
};
constexpr Expected Null() {
    return {VT_NULL, 0, {}, {}};
}
constexpr Expected I4(double n) {
    return {VT_I4, n, {}, {}};
}
constexpr Expected R8(double n) {
    return {VT_R8, n, {}, {}};
}
constexpr Expected Date(double n) {
    return {VT_DATE, n, {}, {}};
}
constexpr Expected Bool(VARIANT_BOOL b) {
    return {VT_BOOL, static_cast<double>(b), {}, {}};
}
constexpr Expected Text(std::u16string_view t) {
    return {VT_BSTR, 0, t, {}};
}
constexpr Expected Bytes(std::string_view b) {
    return {VT_ARRAY | VT_UI1, 0, {}, b};
}

TEST_F(SqliteRecordsetTest, ValuesMapPerValue) {
    const struct {
        const char *name;
        std::u16string_view declared;
        std::u16string_view literal;
        Expected expected;
    } cases[] = {
        {"null", u"INTEGER", u"NULL", Null()},
        {"largest int32", u"INTEGER", u"2147483647", I4(2147483647)},
        {"smallest int32", u"INTEGER", u"-2147483648", I4(-2147483648.0)},
        {"just past int32", u"INTEGER", u"2147483648", Text(u"2147483648")},
        {"just below int32", u"INTEGER", u"-2147483649", Text(u"-2147483649")},
        {"largest int64", u"INTEGER", u"9223372036854775807", Text(u"9223372036854775807")},
        {"smallest int64", u"INTEGER", u"-9223372036854775808", Text(u"-9223372036854775808")},
        {"real", u"REAL", u"2.5", R8(2.5)},
        {"integer in a REAL column", u"REAL", u"3", R8(3)},
        {"text beyond the BMP", u"TEXT", u"'h\u00e9 \U0001F600'", Text(u"h\u00e9 \U0001F600")},
        {"empty text", u"TEXT", u"''", Text(u"")},
        {"date-like text in TEXT", u"TEXT", u"'2024-02-29'", Text(u"2024-02-29")},
        {"DATE", u"DATE", u"'2024-02-29'", Date(k20240229)},
        {"datetime in lower case", u"datetime", u"'2024-02-29 13:45'", Date(Ole(k20240229, 13, 45, 0))},
        {"DATETIME with T", u"DATETIME", u"'2024-02-29T13:45:30'", Date(Ole(k20240229, 13, 45, 30))},
        {"TIMESTAMP(3) with fraction", u"TIMESTAMP(3)", u"'2024-02-29 13:45:30.250'",
         Date(Ole(k20240229, 13, 45, 30.25))},
        {"TIME hours and minutes", u"TIME", u"'13:45'", Date(Ole(0, 13, 45, 0))},
        {"TIME with fraction", u"TIME", u"'23:59:59.5'", Date(Ole(0, 23, 59, 59.5))},
        {"before 1899-12-30", u"DATETIME", u"'1899-12-29 06:00:00.5'", Date(Ole(-1, 6, 0, 0.5))},
        {"the last second of 9999", u"DATETIME", u"'9999-12-31 23:59:59.9'",
         Date(Ole(2958465, 23, 59, 59.9))},
        {"a fraction that rounds past 9999", u"DATETIME", u"'9999-12-31 23:59:59.99999'",
         Date(Ole(2958465, 23, 59, 59))},
        {"the last fraction of the first day", u"DATETIME", u"'0100-01-01 23:59:59.99999'",
         Date(Ole(-657434, 23, 59, 59.99999))},
        {"DATE holding words", u"DATE", u"'next tuesday'", Text(u"next tuesday")},
        {"DATE holding 29 Feb of 2023", u"DATE", u"'2023-02-29'", Text(u"2023-02-29")},
        {"DATE with a zone", u"DATETIME", u"'2024-02-29 13:45:30Z'", Text(u"2024-02-29 13:45:30Z")},
        {"DATE with a bare dot", u"DATETIME", u"'2024-02-29 13:45:30.'", Text(u"2024-02-29 13:45:30.")},
        {"DATE holding an integer", u"DATE", u"20240229", I4(20240229)},
        {"BOOLEAN 0", u"BOOLEAN", u"0", Bool(VARIANT_FALSE)},
        {"BOOLEAN 1", u"BOOLEAN", u"1", Bool(VARIANT_TRUE)},
        {"BOOLEAN 2", u"BOOLEAN", u"2", I4(2)},
        {"BIT 1", u"BIT", u"1", Bool(VARIANT_TRUE)},
        {"INTEGER 1", u"INTEGER", u"1", I4(1)},
        {"BLOB", u"BLOB", u"X'00FF10'", Bytes(std::string_view("\x00\xff\x10", 3))},
        {"empty BLOB", u"BLOB", u"X''", Bytes({})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ExecuteAll(*connection_, u"DROP TABLE IF EXISTS v; CREATE TABLE v(x " +
                                               std::u16string(c.declared) + u"); INSERT INTO v VALUES (" +
                                               std::u16string(c.literal) + u")"),
                  S_OK);
        RefPtr<Recordset> rows = Rows(u"SELECT x FROM v");
        ASSERT_TRUE(rows);
        ScopedVariant value;
        ASSERT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
        const VARIANT &v = value.Get();
        const Expected &e = c.expected;
        ASSERT_EQ(v.vt, e.vt);
        switch (e.vt) {
            case VT_I4:
                EXPECT_EQ(v.lVal, static_cast<std::int32_t>(e.number));
                break;
            case VT_R8:
                EXPECT_EQ(v.dblVal, e.number);
                break;
            case VT_DATE: {
                EXPECT_NEAR(v.date, e.number, 1e-9);
                SYSTEMTIME fields{};
                EXPECT_TRUE(VariantTimeToSystemTime(v.date, &fields));
                break;
            }
            case VT_BOOL:
                EXPECT_EQ(v.boolVal, static_cast<VARIANT_BOOL>(e.number));
                break;
            case VT_BSTR:
                EXPECT_EQ(Narrow(BstrView(v.bstrVal)), Narrow(e.text));
                break;
            case VT_ARRAY | VT_UI1: {
                ASSERT_NE(v.parray, nullptr);
                const std::string_view bytes(reinterpret_cast<const char *>(v.parray->data),
                                             v.parray->elementCount);
                EXPECT_EQ(bytes, e.bytes);
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace
}  // namespace tessorin::platform
