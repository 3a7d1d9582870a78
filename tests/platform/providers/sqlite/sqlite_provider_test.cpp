// What only the built-in SQLite provider has, through the platform's
// interfaces: its database files and their names, the read-only mode, the
// busy timeout and the statements it keeps. What every provider does is the
// shared suite's (providers/provider_test.cpp), where SQLite is a row.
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
#include "platform/providers/sqlite/values.h"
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

// Hands back the HRESULT unchecked, so a test that expects a refusal can use it directly. User and
// password go in as null: what a test wants to set is in the string itself.
HRESULT OpenWith(Connection &connection, std::u16string_view connection_string) {
    return connection.Open(Bstr(connection_string).Get(), nullptr, nullptr, adConnectUnspecified);
}

// Uses EXPECT_EQ, as GoogleTest's ASSERT macros can only leave a function that returns void. A
// failed open is therefore recorded with its connection string, and the caller still gets the
// connection object.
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
    // The -1 only ends the helper early. The check above has already recorded the failure, so a
    // query whose real answer is -1 is still told apart.
    if (!rows) return -1;
    ScopedVariant value;
    EXPECT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
    // lVal is one member of the VARIANT's union and means something only for VT_I4, so a query
    // passed here must yield an integer in 32 bits.
    EXPECT_EQ(value.Get().vt, VT_I4);
    return value.Get().lVal;
}

// The connection's Errors hold one entry, numbered `native`, and it and the
// thread's error object read `text`.
void ExpectTheOneError(Connection &connection, std::int32_t native, std::string_view text) {
    // The connection's description is checked against the UTF-8 `text` first and then serves as
    // the expected value for the thread's error object, so both places must hold the same words.
    const ErrorsView errors = ReadErrors(connection);
    EXPECT_EQ(errors.count, 1);
    EXPECT_EQ(errors.native, native);
    EXPECT_EQ(Narrow(errors.description), text);
    EXPECT_EQ(TakeErrorDescription(), errors.description);
}

// GoogleTest builds a new fixture object for each test, so each one has its own folder and the
// same file name in two tests cannot clash.
class SqliteProviderTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = testing::MakeTemporaryFolder("tessorin-sqlite"); }
    void TearDown() override {
        // The overload that takes an error_code reports failure there instead of throwing, so a
        // file that cannot be removed does not turn a finished test into a failed one.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path File(std::string_view name) const { return folder_ / name; }
    // The path goes in without quotes, so it must not contain a ';'. Callers append further
    // options to the result, such as u";Mode=ReadOnly".
    static std::u16string DataSource(const std::filesystem::path &file) {
        return u"Provider=SQLite;Data Source=" + FromUtf8(file.string());
    }

    std::filesystem::path folder_;
};

TEST_F(SqliteProviderTest, MissingFileIsCreatedAndKeepsItsData) {
    const auto file = File("new.db");
    // Checked first because the later exists() would prove nothing about creation if the file were
    // already there.
    ASSERT_FALSE(std::filesystem::exists(file));
    {
        // The block releases this connection before the file is opened again, so the sum below (41
        // + 1 = 42) has to come from what was stored in the file.
        RefPtr<Connection> connection = Connect(DataSource(file));
        EXPECT_TRUE(std::filesystem::exists(file));
        ASSERT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a); INSERT INTO t VALUES (41), (1)"), S_OK);
    }
    RefPtr<Connection> again = Connect(DataSource(file));
    EXPECT_EQ(ScalarOf(*again, u"SELECT SUM(a) FROM t"), 42);
}

TEST_F(SqliteProviderTest, ReadOnlyModeRefusesWritesAndMissingFiles) {
    const auto file = File("ro.db");
    // The temporary connection lasts until the end of this statement, so the writer is gone before
    // the reader opens the file.
    ASSERT_EQ(ExecuteAll(*Connect(DataSource(file)), u"CREATE TABLE t(a); INSERT INTO t VALUES (7)"), S_OK);

    RefPtr<Connection> reader = Connect(DataSource(file) + u";Mode=ReadOnly");
    EXPECT_EQ(ScalarOf(*reader, u"SELECT a FROM t"), 7);
    EXPECT_EQ(ExecuteAll(*reader, u"INSERT INTO t VALUES (8)"), E_FAIL);
    const ErrorsView errors = ReadErrors(*reader);
    EXPECT_EQ(errors.count, 1);
    // SQLite's extended result codes keep the primary code in the low byte, so the mask accepts
    // plain SQLITE_READONLY (8) as well as a finer code such as 8 + 4 * 256 = 1032.
    EXPECT_EQ(errors.native & 0xFF, SQLITE_READONLY);
    EXPECT_EQ(TakeErrorDescription(), errors.description);
    // The connection must still be usable after the refused write, and the count of 1 shows that
    // the row 8 was not stored.
    EXPECT_EQ(ScalarOf(*reader, u"SELECT COUNT(*) FROM t"), 1);

    const auto missing = File("missing.db");
    RefPtr<Connection> connection;
    ASSERT_EQ(CreateSqliteConnection(connection), S_OK);
    // OpenWith rather than Connect, since Connect would record the expected failure as an error.
    // The open must fail, leave the connection closed and create no file.
    EXPECT_EQ(OpenWith(*connection, DataSource(missing) + u";Mode=ReadOnly"), E_FAIL);
    EXPECT_EQ(StateOf(*connection), adStateClosed);
    EXPECT_EQ(ReadErrors(*connection).native & 0xFF, SQLITE_CANTOPEN);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(SqliteProviderTest, ConnectionStringsItRefuses) {
    // Each string breaks one rule. The number past int is 99999999999, against a largest 32-bit
    // value of 2147483647: it must be refused, not cut down to fit.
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
        // A refused open must leave nothing half open: the state is closed, and the reason is
        // still readable from the connection's Errors as a single entry.
        EXPECT_EQ(StateOf(*connection), adStateClosed);
        const ErrorsView errors = ReadErrors(*connection);
        EXPECT_EQ(errors.count, 1);
        EXPECT_FALSE(errors.description.empty());
        EXPECT_EQ(TakeErrorDescription(), errors.description);
    }
}

TEST_F(SqliteProviderTest, ConnectionStringsItAccepts) {
    // Without quotes the ';' would end the value after "a". The exists() at the end of the test
    // asks for the whole name, so a file cut short to "a" would not pass.
    const auto quoted = File("a;b.db");
    // The strings are owned here, not viewed as in the test of refused strings, because some are
    // put together at run time and a view of such a temporary would dangle. The largest timeouts
    // are 2147483 because a thousand times that, 2147483000, still fits in a signed 32-bit
    // integer, while 2147484000 does not.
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
        // Creating a table goes further than the open: it shows the database takes writes. Each
        // :memory: connection has a database of its own, so the name t is free in each case.
        EXPECT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a)"), S_OK);
    }
    EXPECT_TRUE(std::filesystem::exists(quoted));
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
    // The name has to be relative to begin with "file:", since a full path would begin with the
    // folder. The current directory belongs to the whole process, so no ASSERT may stand between
    // this change and its undoing: an early return would leave later tests in a folder that is
    // about to be removed.
    std::filesystem::current_path(folder_);
    // Read as a URI this would open read-only and fail on the missing file.
    const HRESULT hr = OpenWith(*connection, u"Provider=SQLite;Data Source=file:plain.db?mode=ro");
    // Kept in a variable and checked only after the directory is restored. The file must carry the
    // whole text as its name, "?mode=ro" included.
    const bool created = std::filesystem::exists(folder_ / "file:plain.db?mode=ro");
    std::filesystem::current_path(previous);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(created);
}

TEST_F(SqliteProviderTest, BusyDatabaseFailsWithSqliteBusy) {
    const auto file = File("busy.db");
    RefPtr<Connection> holder = Connect(DataSource(file));
    // BEGIN EXCLUSIVE keeps other connections from reading this file until the COMMIT below, which
    // makes the lock certain without threads or timing.
    ASSERT_EQ(ExecuteAll(*holder, u"CREATE TABLE t(a); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)"), S_OK);
    // With a timeout of 0 SQLite does not wait, so the query fails at once. Opening the file
    // already works while the lock is held.
    RefPtr<Connection> waiter = Connect(DataSource(file) + u";Busy Timeout=0");
    RefPtr<Recordset> rows;
    EXPECT_EQ(Query(*waiter, u"SELECT * FROM t", rows), E_FAIL);
    EXPECT_FALSE(rows);
    EXPECT_EQ(ReadErrors(*waiter).native & 0xFF, SQLITE_BUSY);
    ASSERT_EQ(ExecuteAll(*holder, u"COMMIT"), S_OK);
    // A different text from the one that failed, so it shows the lock is gone before the failed
    // text itself is tried again.
    EXPECT_EQ(ScalarOf(*waiter, u"SELECT COUNT(*) FROM t"), 1);
    // The text that met the lock, its statement kept, runs once the lock is gone.
    ASSERT_EQ(Query(*waiter, u"SELECT * FROM t", rows), S_OK);
    EXPECT_EQ(RecordCountOf(*rows), 1);
}

// The Command Timeout bounds a wait for another connection's lock too, whatever the Busy Timeout.
TEST_F(SqliteProviderTest, CommandTimeoutBoundsTheWaitForALock) {
    const auto file = File("locked.db");
    RefPtr<Connection> holder = Connect(DataSource(file));
    ASSERT_EQ(ExecuteAll(*holder, u"CREATE TABLE t(a); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)"), S_OK);
    // The Busy Timeout is in milliseconds and the Command Timeout in seconds: 10 seconds against
    // 1, so the command's limit is reached first and decides the error.
    RefPtr<Connection> waiter = Connect(DataSource(file) + u";Busy Timeout=10000;Command Timeout=1");
    RefPtr<Recordset> rows;
    EXPECT_EQ(Query(*waiter, u"SELECT * FROM t", rows), DB_E_ABORTLIMITREACHED);
    EXPECT_FALSE(rows);
    // This failure is the provider's and not SQLite's, so the native number is the HRESULT itself
    // instead of an SQLite result code.
    ExpectTheOneError(*waiter, DB_E_ABORTLIMITREACHED, "The command timed out after 1 second.");
    // The limit must hold for a write that is executed as well as for a cursor being opened.
    EXPECT_EQ(ExecuteAll(*waiter, u"INSERT INTO t VALUES (2)"), DB_E_ABORTLIMITREACHED);
    // A shorter Busy Timeout still says the database is locked.
    RefPtr<Connection> brief = Connect(DataSource(file) + u";Busy Timeout=100;Command Timeout=30");
    // Here the order is turned round: 100 milliseconds run out long before 30 seconds, so SQLite's
    // own busy error comes through.
    EXPECT_EQ(Query(*brief, u"SELECT * FROM t", rows), E_FAIL);
    EXPECT_EQ(ReadErrors(*brief).native & 0xFF, SQLITE_BUSY);
    ASSERT_EQ(ExecuteAll(*holder, u"COMMIT"), S_OK);
    // Only the holder's row counts. The insert of 2 that timed out must not have taken effect
    // later.
    EXPECT_EQ(ScalarOf(*waiter, u"SELECT COUNT(*) FROM t"), 1);
}

// What a cursor open gives: its failure, or its columns and every value.
struct Outcome {
    HRESULT status = S_OK;
    std::int32_t native = 0;
    std::string description;
    // State and columns stay at -1 when the query fails, so a failure cannot compare equal to an
    // open recordset with no rows.
    std::int32_t state = -1;
    std::int32_t columns = -1;
    std::vector<std::string> values;
    // Compares each member, so two failures are equal only if their status, native code and text
    // all agree.
    bool operator==(const Outcome &) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison of Outcomes fails, so it
// must stay in the same namespace as Outcome.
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
            // Only the type number is given, which is enough to show a changed kind: a VT_DATE
            // would read "vt 7" and a VT_BOOL "vt 11", where a text column reads as its text.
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
    // A recordset that is not open has no fields or rows to read, so the outcome ends with its
    // state and columns stays -1.
    if (o.state != adStateOpen) return o;
    RefPtr<Fields> fields;
    EXPECT_EQ(rows->get_Fields(fields), S_OK);
    EXPECT_EQ(fields->get_Count(&o.columns), S_OK);
    // Also stops if get_EOF itself fails. Values are stored row after row in one list: two rows of
    // (1, 2) give 1, 2, 1, 2. The column count in the outcome keeps one row of two apart from two
    // rows of one.
    for (VARIANT_BOOL eof = VARIANT_FALSE; rows->get_EOF(&eof) == S_OK && !eof; rows->MoveNext()) {
        for (std::int32_t c = 0; c < o.columns; ++c) {
            ScopedVariant value;
            EXPECT_EQ(ValueAt(*rows, c, value.Ptr()), S_OK);
            o.values.push_back(Describe(value.Get()));
        }
    }
    return o;
}

// A query runs twice on one connection, the schema changes under it, and the same text must then
// give what a new connection gives. The new connection has no statement from before the change, so
// it serves as the reference.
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
        // The kinds of the columns are kept with the statement: they must follow its new preparation.
        {"a text column declared a date",
         u"CREATE TABLE t(d TEXT); INSERT INTO t VALUES ('2024-02-29 13:45:30')", u"SELECT d FROM t",
         u"DROP TABLE t; CREATE TABLE t(d DATETIME); INSERT INTO t VALUES ('2024-02-29 13:45:30')", false},
        {"a date column declared text elsewhere",
         u"CREATE TABLE t(d DATE); INSERT INTO t VALUES ('2024-02-29')", u"SELECT d FROM t",
         u"DROP TABLE t; CREATE TABLE t(d TEXT); INSERT INTO t VALUES ('2024-02-29')", true},
        {"an integer column declared boolean", u"CREATE TABLE t(b INTEGER); INSERT INTO t VALUES (1)",
         u"SELECT b FROM t", u"DROP TABLE t; CREATE TABLE t(b BOOLEAN); INSERT INTO t VALUES (1)", false},
    };
    // Numbers the files schema0.db, schema1.db and so on, since most setups create the same table
    // t. They must be files: a :memory: database could not be seen by the second connection.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string source = DataSource(File("schema" + std::to_string(n++) + ".db"));
        RefPtr<Connection> kept = Connect(source);
        ASSERT_EQ(ExecuteAll(*kept, c.setup), S_OK);
        const Outcome before = OutcomeOf(*kept, c.query);
        // Also holds for the INSERT case: RETURNING gives only the row just inserted, so the rows
        // added by earlier runs do not show in the outcome.
        EXPECT_EQ(OutcomeOf(*kept, c.query), before) << "the same text twice";
        // The temporary connection lives until the whole statement ends, so the change is complete
        // and its connection released before the next query.
        ASSERT_EQ(ExecuteAll(c.elsewhere ? *Connect(source) : *kept, c.change), S_OK);
        const Outcome after = OutcomeOf(*kept, c.query);
        EXPECT_EQ(after, OutcomeOf(*Connect(source), c.query));
        // Guards the case itself: a change that altered nothing would let an outdated statement
        // pass. For the added column, before is one column with [1] and after is two columns with
        // [1] [x].
        EXPECT_NE(after, before) << "the change shows";
        // And once more, whatever became of the statement kept.
        EXPECT_EQ(OutcomeOf(*kept, c.query), OutcomeOf(*Connect(source), c.query));
        // The same comparison for a text that is executed instead of opened as a cursor. Only the
        // status is compared.
        EXPECT_EQ(ExecuteAll(*kept, c.query), ExecuteAll(*Connect(source), c.query));
    }
}

TEST_F(SqliteProviderTest, AStatementThatFailedRunsAgainOnceTheCauseIsGone) {
    RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:");
    // The subtraction yields the smallest 64-bit integer, whose absolute value does not fit in 64
    // bits. abs() thus fails while the statement runs and not when it is prepared, as does the
    // insert into the UNIQUE column.
    ASSERT_EQ(ExecuteAll(*connection,
                         u"CREATE TABLE t(a); INSERT INTO t VALUES (-9223372036854775807 - 1);"
                         u"CREATE TABLE u(a UNIQUE); INSERT INTO u VALUES (1)"),
              S_OK);
    const std::u16string_view overflow = u"SELECT abs(a) FROM t";
    const std::u16string_view duplicate = u"INSERT INTO u VALUES (1)";
    // The second round meets whatever the first failure left behind, and must report the same
    // errors, not stale or doubled ones.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        RefPtr<Recordset> rows;
        EXPECT_EQ(Query(*connection, overflow, rows), E_FAIL);
        ExpectTheOneError(*connection, SQLITE_ERROR, "integer overflow");
        EXPECT_EQ(ExecuteAll(*connection, duplicate), E_FAIL);
        // The native number is compared without a mask here, so the extended code has to arrive
        // whole: 2067, which is SQLITE_CONSTRAINT (19) + 8 * 256.
        ExpectTheOneError(*connection, SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: u.a");
    }
    // Removes both causes, after which the unchanged texts must succeed: abs(-5) is 5, and the
    // emptied u takes its 1 again.
    ASSERT_EQ(ExecuteAll(*connection, u"UPDATE t SET a = -5; DELETE FROM u"), S_OK);
    EXPECT_EQ(ScalarOf(*connection, overflow), 5);
    EXPECT_EQ(ExecuteAll(*connection, duplicate), S_OK);
    EXPECT_EQ(ScalarOf(*connection, u"SELECT COUNT(*) FROM u"), 1);
}

TEST_F(SqliteProviderTest, MoreTextsThanTheCacheHoldsEachGiveTheirOwn) {
    RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:");
    // Three times the capacity, so in the second round a text comes up again only after many
    // others have pushed it out. Each text selects its own number, so a mixed-up statement shows
    // as a wrong value.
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
    // The count rises 1, 2, 3 because the INSERT in front must run again on each pass, not only
    // the SELECT that gives the rows.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(ScalarOf(*connection, u"INSERT INTO t VALUES (1); SELECT COUNT(*) FROM t"), i);
        EXPECT_EQ(ScalarOf(*connection, u"SELECT 7;"), 7);
        // The first result is the one returned, so 7 and not 8, although the text starts just like
        // the one above.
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
    // The figure covers the whole process, so it is taken while this test holds no connection,
    // after one full round of open, use and release.
    const sqlite3_int64 before = sqlite3_memory_used();

    RefPtr<Connection> connection = Connect(u"Provider=SQLite;Data Source=:memory:");
    use(*connection);
    ASSERT_EQ(connection->Close(), S_OK);
    // A statement left would keep the closed database alive as a zombie.
    EXPECT_EQ(sqlite3_memory_used(), before) << "after Close";
    // Open again: the statements of the database before are gone, not reused.
    ASSERT_EQ(OpenWith(*connection, u"Provider=SQLite;Data Source=:memory:"), S_OK);
    // Statements of the closed database would point into freed memory, so a text used before the
    // Close has to be prepared anew.
    EXPECT_EQ(ScalarOf(*connection, u"SELECT 3"), 3);
    ASSERT_EQ(ExecuteAll(*connection, u"CREATE TABLE t(a)"), S_OK);

    use(*connection);
    // Drops the only reference without calling Close, so the release alone must finalize the
    // statements and close the database.
    connection.Reset();
    EXPECT_EQ(sqlite3_memory_used(), before) << "after the release";
}

TEST(SqliteValuesTest, DeclaredTypesByTheirFirstWordInAnyCase) {
    using sqlite::ColumnKind;
    // Leading blanks are skipped and the first whole word decides: " datetime(6)" gives
    // "datetime", a DateTime. "DATES" and "_date" are other words and stay Plain, as does a DATE
    // that comes second. SQLite reports a null declared type for a column that is an expression,
    // hence the null case.
    const struct {
        const char *declared;
        ColumnKind kind;
    } cases[] = {
        {nullptr, ColumnKind::Plain},
        {"", ColumnKind::Plain},
        {"DATE", ColumnKind::DateTime},
        {" datetime(6)", ColumnKind::DateTime},
        {"\tTimeStamp with time zone", ColumnKind::DateTime},
        {"time", ColumnKind::DateTime},
        {"BOOLEAN", ColumnKind::Boolean},
        {"bit(1)", ColumnKind::Boolean},
        {"DATES", ColumnKind::Plain},
        {"TIMESTAMPZ", ColumnKind::Plain},
        {"TIMESTAMPTZZ", ColumnKind::Plain},
        {"BOOL", ColumnKind::Plain},
        {"VARCHAR(10) DATE", ColumnKind::Plain},
        {"INTEGER", ColumnKind::Plain},
        {"_date", ColumnKind::Plain},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sqlite::KindOfDeclaredType(c.declared), c.kind) << (c.declared ? c.declared : "null");
}

TEST(SqliteStatementCacheTest, KeepsABoundedNumberByExactTextAndFinalizesThemAll) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    auto prepare = [&](const std::u16string &text) {
        sqlite3_stmt *statement = nullptr;
        // The length of -1 makes SQLite read up to the terminating zero, which is why this takes a
        // u16string and not a view.
        EXPECT_EQ(sqlite3_prepare16_v2(db, text.data(), -1, &statement, nullptr), SQLITE_OK);
        return statement;
    };
    auto text = [](int k) { return FromUtf8("SELECT " + std::to_string(k)); };
    auto count = [&] {
        std::size_t n = 0;
        // Walks SQLite's own list of the connection's statements, so the count does not depend on
        // what the cache believes it holds.
        for (sqlite3_stmt *s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++n;
        return n;
    };
    {
        sqlite::StatementCache cache;
        sqlite::StatementKinds kinds;
        // Four more than fit: keeping numbers 0 to capacity + 3 pushes out 0, 1, 2 and 3. Text 3,
        // asked for below, is the last one to go.
        const int texts = static_cast<int>(sqlite::StatementCache::kCapacity) + 4;
        for (int k = 0; k < texts; ++k) cache.Keep(text(k), prepare(text(k)), kinds);
        EXPECT_EQ(count(), sqlite::StatementCache::kCapacity) << "the ones used longest ago finalized";
        EXPECT_EQ(cache.Take(text(3), kinds), nullptr);
        sqlite3_stmt *last = cache.Take(text(texts - 1), kinds);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(cache.Take(text(texts - 1), kinds), nullptr) << "never to a second user while in use";
        EXPECT_EQ(cache.Take(text(texts - 1) + u" ", kinds), nullptr) << "the exact text only";
        // Given back half stepped: reset, so it holds no read lock.
        ASSERT_EQ(sqlite3_step(last), SQLITE_ROW);
        cache.Return(last, kinds);
        EXPECT_FALSE(sqlite3_stmt_busy(last));
        // The same pointer shows that the statement was kept and handed out again, not prepared
        // anew.
        EXPECT_EQ(cache.Take(text(texts - 1), kinds), last);
        cache.Drop(last);
        EXPECT_EQ(cache.Take(text(texts - 1), kinds), nullptr);
        // Drop has finalized the statement, not just forgotten it: SQLite's list is one shorter.
        EXPECT_EQ(count(), sqlite::StatementCache::kCapacity - 1);
        // sqlite3_close refuses while statements remain and leaves the handle valid, so the same
        // db can still be counted and closed after the block, once the cache's destructor has
        // finalized the rest.
        EXPECT_EQ(sqlite3_close(db), SQLITE_BUSY) << "its statements keep the database";
    }
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

}  // namespace
}  // namespace tessorin::platform
