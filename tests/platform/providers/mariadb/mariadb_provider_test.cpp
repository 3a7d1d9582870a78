// The MariaDB provider through the platform's interfaces, against the
// throwaway server of ./test.sh: value types by the columns' types, the
// characters and TIME values the ODBC path loses, how warnings and errors
// reach the Errors collection, several statements in one text, LOAD DATA
// LOCAL, and the Command Timeout.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "support/library.h"
#include "support/mariadb_server.h"

namespace tessorin::testing::mariadb {
namespace {

using platform::Connection;
using platform::DB_E_ABORTLIMITREACHED;
using platform::DB_E_ERRORSINCOMMAND;
using platform::E_FAIL;
using platform::HRESULT;
using platform::Recordset;
using platform::RefPtr;
using platform::S_OK;
using platform::ScopedVariant;
using platform::ToUtf8;

// Gives each test its own connection, so session settings and temporary tables don't carry over to
// the next. Most checks go through First, which turns a value into a text of its variant type and
// content, such as "i4 1", so that one comparison covers both. Failures are read in two places,
// the connection's Errors collection and the description a caller takes with TakeErrorDescription,
// and the tests hold the two against each other.
class MariaDbProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection_ = Connect();
        ASSERT_TRUE(connection_);
    }

    // The first field of the first row of `query`, described.
    std::string First(Connection &connection, const std::string &query) {
        RefPtr<Recordset> rows;
        const HRESULT hr = Query(connection, query, rows);
        EXPECT_EQ(hr, S_OK) << query << ": " << ToUtf8(ReadErrors(connection).description);
        // No expected value reads "failed", so the caller's comparison fails as well and doesn't
        // pass on an empty variant.
        if (hr != S_OK) return "failed";
        ScopedVariant value;
        EXPECT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
        return Describe(value.Get());
    }
    std::string First(const std::string &query) { return First(*connection_, query); }

    RefPtr<Connection> connection_;
};

// Each literal is stored in a column first, because the column's type and not the literal's
// decides what comes back. Integers widen until they fit: 255 in an unsigned TINYINT is still an
// i2, 65535 needs an i4, and 4294967295 is past the i4 maximum of 2147483647 and becomes text. For
// BIGINT the value decides: -42 is an i4, -9007199254740993 a text.
TEST_F(MariaDbProviderTest, ValuesFollowTheColumnsType) {
    // The rows sit on both sides of each limit. 79228162514264337593543950335 is 2^96 - 1, the
    // largest a variant decimal holds, and one more turns to text. Its scale ends at 28, so a
    // value with 30 places stays a decimal only because its last two digits are zeros. Dates
    // before the year 100 or with a zero part are text. A TIME from 00:00:00 up to the end of the
    // day lies on 1899-12-30, the zero date, while a negative one or 24:00:00 is text.
    const struct {
        const char *type;
        const char *literal;
        const char *expected;
    } cases[] = {
        {"TINYINT", "-128", "i2 -128"},
        {"TINYINT UNSIGNED", "255", "i2 255"},
        {"SMALLINT", "-32768", "i2 -32768"},
        {"SMALLINT UNSIGNED", "65535", "i4 65535"},
        {"MEDIUMINT", "-8388608", "i4 -8388608"},
        {"INT", "-2147483648", "i4 -2147483648"},
        {"INT UNSIGNED", "4294967295", "text 4294967295"},
        {"BIGINT", "-42", "i4 -42"},
        {"BIGINT", "-9007199254740993", "text -9007199254740993"},
        {"BIGINT", "-9223372036854775808", "text -9223372036854775808"},
        {"BIGINT UNSIGNED", "18446744073709551615", "text 18446744073709551615"},
        {"YEAR", "2024", "i2 2024"},
        {"FLOAT", "1.5", "r4 1.5"},
        {"FLOAT", "-0.25", "r4 -0.25"},
        {"DOUBLE", "0.30000000000000004", "r8 0.30000000000000004"},
        {"DOUBLE", "1e300", "r8 1e+300"},
        {"DOUBLE", "5e-324", "r8 5e-324"},
        {"DECIMAL(12,4)", "-12345.6789", "decimal -12345.6789"},
        {"DECIMAL(12,4)", "7", "decimal 7.0000"},  // the column's scale kept
        {"DECIMAL(29,0)", "79228162514264337593543950335", "decimal 79228162514264337593543950335"},
        {"DECIMAL(29,0)", "79228162514264337593543950336", "text 79228162514264337593543950336"},
        {"DECIMAL(65,30)", "12345678901234567890123456789012345.123456789012345678901234567891",
         "text 12345678901234567890123456789012345.123456789012345678901234567891"},
        {"DECIMAL(38,30)", "-0.000000000000000000000000000100", "decimal -0.0000000000000000000000000001"},
        {"BIT(1)", "b'1'", "bool true"},
        {"BIT(1)", "b'0'", "bool false"},
        {"BIT(12)", "b'101010101010'", "bytes 0aaa"},
        {"DATE", "'2015-03-07'", "date 2015-03-07 00:00:00.000"},
        {"DATE", "'1899-12-29'", "date 1899-12-29 00:00:00.000"},
        {"DATE", "'0100-01-01'", "date 0100-01-01 00:00:00.000"},
        {"DATE", "'0099-12-31'", "text 0099-12-31"},
        {"DATE", "'0000-00-00'", "text 0000-00-00"},
        {"DATE", "'2024-00-10'", "text 2024-00-10"},
        {"DATE", "'9999-12-31'", "date 9999-12-31 00:00:00.000"},
        {"DATETIME(6)", "'2024-02-29 23:59:58.250000'", "date 2024-02-29 23:59:58.250"},
        {"DATETIME", "'1899-12-29 06:00:00'", "date 1899-12-29 06:00:00.000"},
        {"DATETIME", "'0000-00-00 00:00:00'", "text 0000-00-00 00:00:00"},
        {"DATETIME(2)", "'0001-01-01 00:00:00.5'", "text 0001-01-01 00:00:00.50"},
        {"TIMESTAMP", "'2024-02-29 23:59:58'", "date 2024-02-29 23:59:58.000"},
        {"TIME", "'13:45:30'", "date 1899-12-30 13:45:30.000"},
        {"TIME(3)", "'23:59:59.250'", "date 1899-12-30 23:59:59.250"},
        {"TIME", "'24:00:00'", "text 24:00:00"},
        {"TIME", "'838:59:59'", "text 838:59:59"},
        {"TIME", "'-838:59:59'", "text -838:59:59"},
        {"TIME", "'-00:00:01'", "text -00:00:01"},
        {"TIME(6)", "'-12:00:00.5'", "text -12:00:00.500000"},
        {"ENUM('a','b')", "'b'", "text b"},
        {"SET('x','y')", "'y,x'", "text x,y"},
        {"JSON", "'{\"b\":1,\"a\":[2]}'", "text {\"b\":1,\"a\":[2]}"},
        {"CHAR(3)", "'x'", "text x"},
        {"VARCHAR(40)", "'Último Pau-De-Arara'", "text Último Pau-De-Arara"},
        {"VARCHAR(40)", "'ÚÚÚÚabc'", "text ÚÚÚÚabc"},
        {"VARCHAR(40)", "'ØÙÚÛ Ә ט ヘ 付'", "text ØÙÚÛ Ә ט ヘ 付"},
        {"TEXT", "'Ёлка café \U0001F384 \U0001D11E'", "text Ёлка café \U0001F384 \U0001D11E"},
        {"TEXT", "''", "text "},
        {"TEXT CHARACTER SET latin1", "'café'", "text café"},  // the session's utf8mb4 all the same
        {"BINARY(3)", "X'0001'", "bytes 000100"},
        {"VARBINARY(8)", "X'00ff10'", "bytes 00ff10"},
        {"BLOB", "X''", "bytes "},
        {"LONGBLOB", "X'cafe'", "bytes cafe"},
        {"GEOMETRY", "ST_GeomFromText('POINT(1 2)')",
         "bytes 000000000101000000000000000000f03f0000000000000040"},
        {"INT", "NULL", "null"},
        {"DECIMAL(12,4)", "NULL", "null"},
        {"DATETIME", "NULL", "null"},
        {"TEXT", "NULL", "null"},
        {"BLOB", "NULL", "null"},
    };
    // Zero dates are the server's to allow or refuse; here they are allowed.
    ASSERT_EQ(ExecuteAll(*connection_, "SET SESSION sql_mode = ''"), S_OK);
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.type) + " " + k.literal);
        // Dropping the table first lets every case reuse the name v with another column type. It
        // is temporary, so it is seen by this session alone and goes with it.
        ASSERT_EQ(ExecuteAll(*connection_,
                             std::string("DROP TEMPORARY TABLE IF EXISTS v; CREATE TEMPORARY TABLE v (x ") +
                                 k.type + "); INSERT INTO v VALUES (" + k.literal + ")"),
                  S_OK)
            << ToUtf8(ReadErrors(*connection_).description);
        EXPECT_EQ(First("SELECT x FROM v"), k.expected);
    }
}

TEST_F(MariaDbProviderTest, ExpressionsReadAsTheirResultType) {
    // No column is declared here, so the type the server gives the result decides. From March 1 to
    // noon on March 5 is 4 * 24 + 12 = 108 hours, past a day and so text, while 13:45:30 fits in
    // one and is a date. The row on the character sets gives 1 only if all three session variables
    // are utf8mb4.
    const struct {
        const char *expression;
        const char *expected;
    } cases[] = {
        {"1", "i4 1"},
        {"TIMEDIFF('2024-03-05 12:00:00', '2024-03-01 00:00:00')", "text 108:00:00"},
        {"TIMEDIFF('2024-03-01 00:00:00', '2024-03-01 00:00:01')", "text -00:00:01"},
        {"SEC_TO_TIME(3600 * 30)", "text 30:00:00"},
        {"CAST('13:45:30' AS TIME)", "date 1899-12-30 13:45:30.000"},
        {"18446744073709551615", "text 18446744073709551615"},
        {"12345.678", "decimal 12345.678"},
        {"X'00ff'", "bytes 00ff"},
        {"CONVERT('Ә' USING utf16)", "text Ә"},
        {"_utf8mb4'\U0001F384' AS `Último`", "text \U0001F384"},
        {"NULL", "null"},
        {"@@character_set_client = 'utf8mb4' AND @@character_set_results = 'utf8mb4' AND "
         "@@character_set_connection = 'utf8mb4'",
         "i4 1"},
        {"@@local_infile AND 0", "i4 0"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.expression);
        EXPECT_EQ(First(std::string("SELECT ") + k.expression), k.expected);
    }
}

TEST_F(MariaDbProviderTest, LongTextsComeWhole) {
    // About the 1,023 units of a buffer, and far past it, with units of one
    // and two bytes, three, and pairs of four.
    for (const std::u16string_view piece : {u"a", u"Ú", u"付", u"\U0001F384"}) {
        for (const std::size_t units : {1022u, 1023u, 1024u, 4096u, 70000u}) {
            // Lengths count UTF-16 units, and the last character takes two. For 1023 units that
            // makes 511 pairs, or 1022 units, and one 'z' to fill up; the one-unit pieces never
            // need the filler.
            std::u16string text;
            while (text.size() + piece.size() <= units) text += piece;
            while (text.size() < units) text += u'z';
            SCOPED_TRACE(ToUtf8(std::u16string(piece)) + " x " + std::to_string(units));
            RefPtr<Recordset> rows;
            ASSERT_EQ(
                Query(*connection_,
                      u"SELECT '" + text + u"', CAST('" + text + u"' AS CHAR CHARACTER SET utf8mb4)", rows),
                S_OK)
                << ToUtf8(ReadErrors(*connection_).description);
            for (int column = 0; column < 2; ++column) {
                ScopedVariant value;
                ASSERT_EQ(ValueAt(*rows, column, value.Ptr()), S_OK);
                // The type is checked first and fatally, because bstrVal shares its storage with
                // the variant's other members and means a text only under VT_BSTR.
                ASSERT_EQ(value.Get().vt, platform::VT_BSTR);
                // Compared inside EXPECT_TRUE so that a mismatch doesn't print two texts of up to
                // 70,000 units each.
                EXPECT_TRUE(platform::BstrView(value.Get().bstrVal) == text);
            }
        }
    }
}

// An expected entry of the Errors collection: the server's own error number, and the SQLSTATE, a
// colon and the message as one text.
struct Entry {
    std::int32_t native;
    const char *text;
};

TEST_F(MariaDbProviderTest, WarningsAndTheErrorBecomeEntriesInOrder) {
    // What SHOW WARNINGS tells of the failed statement, the error among them.
    const struct {
        const char *name;
        const char *text;
        std::vector<Entry> entries;
        // Index in `entries` of the one that failed the statement. It isn't simply the last: it is
        // 2 where warnings come first and 0 where a note follows the error.
        std::size_t error;
    } cases[] = {
        {"warnings before the error",
         "SELECT CAST('1x' AS INT), CAST('2y' AS INT), (SELECT 1 UNION SELECT 2)",
         {{1292, "01000: Truncated incorrect INTEGER value: '1x'"},
          {1292, "01000: Truncated incorrect INTEGER value: '2y'"},
          {1242, "21000: Subquery returns more than 1 row"}},
         2},
        // A block clears each statement's warnings, and notes where it failed.
        {"a note after the error",
         "BEGIN NOT ATOMIC SIGNAL SQLSTATE '01000' SET MESSAGE_TEXT = 'first'; "
         "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'third', MYSQL_ERRNO = 1001; END",
         {{1001, "45000: third"}, {4094, "01000: At line 1 in anonymous block"}},
         0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Declared outside the inner loop, yet it must still be empty after the Query run, since a
        // failed Query hands out no recordset.
        RefPtr<Recordset> rows;
        for (const auto &run :
             std::vector<std::function<HRESULT()>>{[&] { return ExecuteAll(*connection_, k.text); },
                                                   [&] { return Query(*connection_, k.text, rows); }}) {
            EXPECT_EQ(run(), E_FAIL);
            EXPECT_FALSE(rows);
            const std::vector<ErrorEntryView> entries = ErrorEntries(*connection_);
            // Fatal because the loop below indexes the expected entries by the actual count. An
            // exact count on the second run also shows that a new failure replaces the entries of
            // the one before and doesn't add to them.
            ASSERT_EQ(entries.size(), k.entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(entries[i].native, k.entries[i].native);
                EXPECT_EQ(entries[i].number, E_FAIL);
                EXPECT_EQ(ToUtf8(entries[i].description), k.entries[i].text);
            }
            EXPECT_EQ(TakeErrorDescription(), entries[k.error].description) << "the error, not a warning";
        }
    }
    // Warnings alone fail nothing; the failure's entries stay.
    EXPECT_EQ(First("SELECT CAST('12abc' AS INT)"), "i4 12");
    EXPECT_EQ(
        ExecuteAll(*connection_, "BEGIN NOT ATOMIC SIGNAL SQLSTATE '01000' SET MESSAGE_TEXT = 'fine'; END"),
        S_OK);
    // The two are the entries of the last failing case above, the error 1001 and its note; neither
    // of the successful commands in between cleared them or added a warning of its own.
    EXPECT_EQ(ErrorEntries(*connection_).size(), 2u);
}

TEST_F(MariaDbProviderTest, StatusAndNumberFollowTheError) {
    // A real table and not a temporary one, so the name is made unique to keep it apart from
    // tables of other runs, and the test drops it at the end.
    const std::string table = UniqueName("keys");
    ASSERT_EQ(ExecuteAll(*connection_, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                                           " (id int PRIMARY KEY); INSERT INTO " + table + " VALUES (1)"),
              S_OK);
    // In these cases the status goes with the class of the SQLSTATE: those starting with 42, for
    // bad syntax or unknown names, give DB_E_ERRORSINCOMMAND, while 23 and 22, met while a valid
    // statement runs, give E_FAIL. Number 1644 is the server's default for a SIGNAL that sets
    // none.
    const struct {
        const char *name;
        std::string statement;
        const char *starts;
        std::int32_t native;
        HRESULT status;
    } cases[] = {
        {"syntax error", "SELEC 1", "42000: You have an error in your SQL syntax", 1064,
         DB_E_ERRORSINCOMMAND},
        {"unknown table", "SELECT * FROM " + table + "_missing", "42S02: Table ", 1146, DB_E_ERRORSINCOMMAND},
        {"unknown column", "SELECT tsr_no_such_column", "42S22: Unknown column", 1054, DB_E_ERRORSINCOMMAND},
        {"duplicate key", "INSERT INTO " + table + " VALUES (1)", "23000: Duplicate entry '1'", 1062, E_FAIL},
        {"signal", "SIGNAL SQLSTATE '22012' SET MESSAGE_TEXT = 'divided'", "22012: divided", 1644, E_FAIL},
        {"a comment the server runs", "/*!40101 SELECT tsr_no_such_column */", "42S22: Unknown column", 1054,
         DB_E_ERRORSINCOMMAND},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        RefPtr<Recordset> rows;
        for (const auto &run :
             std::vector<std::function<HRESULT()>>{[&] { return ExecuteAll(*connection_, k.statement); },
                                                   [&] { return Query(*connection_, k.statement, rows); }}) {
            EXPECT_EQ(run(), k.status);
            const std::vector<ErrorEntryView> entries = ErrorEntries(*connection_);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].native, k.native);
            // The entry carries the same status that the call returned, so a host that looks only
            // at the collection can still tell the two kinds of failure apart.
            EXPECT_EQ(entries[0].number, k.status);
            // rfind from position 0 can match only at the start, so this tests a prefix. The rest
            // of the message holds parts that vary, such as the unique table name.
            EXPECT_EQ(ToUtf8(entries[0].description).rfind(k.starts, 0), 0u)
                << ToUtf8(entries[0].description);
            EXPECT_EQ(TakeErrorDescription(), entries[0].description);
        }
        EXPECT_FALSE(rows);
    }
    EXPECT_EQ(ExecuteAll(*connection_, "DROP TABLE " + table), S_OK);
}

TEST_F(MariaDbProviderTest, ATextOfSeveralStatementsRunsAsTheServerRunsIt) {
    const std::string t = UniqueName("several");
    const auto count = [&] { return First("SELECT count(*) FROM " + t); };
    // In the first case the cursor shows rows 1 and 2, but the table ends with 3, so the INSERT
    // after the chosen result ran too. In the third the first SELECT is fine, yet the error of the
    // second fails the whole call and no recordset comes back.
    const struct {
        const char *name;
        bool cursor;
        std::string text;
        HRESULT status;
        const char *rows;   // the cursor's, described row by row
        const char *after;  // count() of the table afterwards
    } cases[] = {
        {"a cursor takes the first result with columns, and every statement runs", true,
         "INSERT INTO " + t + " VALUES (1), (2); SELECT a FROM " + t +
             " ORDER BY a; SELECT 'second'; INSERT INTO " + t + " VALUES (3)",
         S_OK, "i4 1,i4 2,", "i4 3"},
        // Each statement commits on its own: what ran before the failure stays.
        {"a failure half way", false,
         "INSERT INTO " + t + " VALUES (1); SELECT * FROM tsr_no_such_table; INSERT INTO " + t +
             " VALUES (2)",
         DB_E_ERRORSINCOMMAND, "", "i4 1"},
        {"a cursor whose later statement fails", true, "SELECT 1; SELECT * FROM tsr_no_such_table",
         DB_E_ERRORSINCOMMAND, "", "i4 0"},
        {"a statement without rows, and an empty result", true, "DO 1; SELECT a FROM " + t, S_OK, "", "i4 0"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from an empty table, so `after` counts only what its own text inserted.
        ASSERT_EQ(ExecuteAll(*connection_, "DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (a int)"),
                  S_OK);
        RefPtr<Recordset> rows;
        EXPECT_EQ(k.cursor ? Query(*connection_, k.text, rows) : ExecuteAll(*connection_, k.text), k.status)
            << ToUtf8(ReadErrors(*connection_).description);
        if (k.status != S_OK) {
            // Both failing cases name the same missing table, hence the one number, 1146.
            EXPECT_EQ(ReadErrors(*connection_).native, 1146);
            EXPECT_FALSE(rows);
        }
        std::string walked;
        // With no recordset the condition is false at once and `walked` stays empty, as the
        // failing cases expect. The end is tested before each read, so an empty result is never
        // asked for a value.
        for (platform::VARIANT_BOOL eof = platform::VARIANT_FALSE;
             rows && rows->get_EOF(&eof) == S_OK && !eof;) {
            ScopedVariant value;
            ASSERT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
            walked += Describe(value.Get()) + ",";
            ASSERT_EQ(rows->MoveNext(), S_OK);
        }
        EXPECT_EQ(walked, k.rows);
        EXPECT_EQ(count(), k.after);
    }
    ScopedVariant affected;
    EXPECT_EQ(ExecuteAll(*connection_,
                         "INSERT INTO " + t + " VALUES (1), (2), (3); UPDATE " + t + " SET a = 0 WHERE a > 1",
                         affected.Ptr()),
              S_OK);
    // The INSERT adds three rows and the UPDATE changes those holding 2 and 3. A count of 2
    // therefore can't be the INSERT's 3 or the sum, 5.
    EXPECT_EQ(affected.Get().lVal, 2) << "what the last statement changed";
    EXPECT_EQ(ExecuteAll(*connection_, "DROP TABLE " + t), S_OK);
}

TEST_F(MariaDbProviderTest, LoadDataLocalReadsAFileOnlyWhenTheStringAllowsIt) {
    TempDir dir;
    const std::string file = dir.File("rows.txt");
    {
        FILE *out = std::fopen(file.c_str(), "w");
        ASSERT_TRUE(out);
        std::fputs("1\n2\n", out);
        // Closing writes out the buffered lines, so the file is complete before a LOAD DATA reads
        // it.
        std::fclose(out);
    }
    const std::string t = UniqueName("infile");
    const std::string load = "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE " + t;
    ASSERT_EQ(ExecuteAll(*connection_, "DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (a int)"),
              S_OK);
    // With LOCAL the client reads the file and sends it, so it is the client's side that has to
    // agree. Any failing status will do here; the count after it shows that no row got in.
    EXPECT_NE(ExecuteAll(*connection_, load), S_OK);
    EXPECT_EQ(First("SELECT count(*) FROM " + t), "i4 0");

    // The option belongs to the connection string, so it takes a second connection. That is why
    // the table can't be temporary: this session has to fill what the first one made and counts.
    RefPtr<Connection> allowed = Connect(";Allow Local Infile=true");
    ASSERT_TRUE(allowed);
    EXPECT_EQ(ExecuteAll(*allowed, load), S_OK) << ToUtf8(ReadErrors(*allowed).description);
    EXPECT_EQ(First("SELECT count(*) FROM " + t), "i4 2");
    EXPECT_EQ(ExecuteAll(*connection_, "DROP TABLE " + t), S_OK);
}

// SLEEP(15) far outlasts the one second allowed, so the command ends by one of two ways: the
// server stops it and the session lives on, or the provider gives up waiting and closes the
// connection. The host gets the same status for both, and only the entries tell them apart.
TEST_F(MariaDbProviderTest, CommandTimeoutEndsACommandWhetherTheServerBoundsItOrNot) {
    const struct {
        const char *name;
        const char *setting;  // the host's own, after the provider's
        std::int32_t native;
        const char *account;
        const char *ours;  // the entry the host reads
        bool works_after;
    } cases[] = {
        {"the server's max_statement_time", "", 1969,
         "70100: Query execution was interrupted (max_statement_time exceeded)",
         "The command timed out after 1 second.", true},
        // Unbound on the server: only the provider's wait, past its grace, ends it.
        {"a server that says nothing", "SET SESSION max_statement_time = 0", DB_E_ABORTLIMITREACHED,
         "The server stopped answering; the connection to it is closed.",
         "The command timed out after 1 second and the server stopped answering; the connection to it is "
         "closed.",
         false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        RefPtr<Connection> connection = Connect(";Command Timeout=1");
        ASSERT_TRUE(connection);
        // Runs after the connect, so in the second case it overrides the session's limit and
        // leaves the server free to sleep on.
        ASSERT_EQ(ExecuteAll(*connection, std::string(k.setting)), S_OK);
        EXPECT_EQ(ExecuteAll(*connection, "SELECT SLEEP(15)"), DB_E_ABORTLIMITREACHED);
        // The account of what ended it, then ours, which the host reads.
        const std::vector<ErrorEntryView> entries = ErrorEntries(*connection);
        ASSERT_EQ(entries.size(), 2u);
        // The first entry has the server's number 1969 if the server ended the command. If it
        // never answered there is no such number, and the status itself stands in that place.
        EXPECT_EQ(entries[0].native, k.native) << ToUtf8(entries[0].description);
        EXPECT_EQ(ToUtf8(entries[0].description), k.account);
        EXPECT_EQ(entries[1].native, DB_E_ABORTLIMITREACHED);
        EXPECT_EQ(ToUtf8(entries[1].description), k.ours);
        EXPECT_EQ(TakeErrorDescription(), entries[1].description);
        RefPtr<Recordset> rows;
        if (k.works_after) {
            EXPECT_EQ(Query(*connection, "SELECT 1", rows), S_OK) << "the connection still works";
        } else {
            // Given up: every later call fails at once, and it still closes.
            EXPECT_EQ(Query(*connection, "SELECT 1", rows), E_FAIL);
            EXPECT_EQ(ReadErrors(*connection).native, 2006) << ToUtf8(ReadErrors(*connection).description);
        }
        // Closing succeeds in both cases, also where the provider has already dropped the link to
        // the server.
        EXPECT_EQ(connection->Close(), S_OK);
    }
}

}  // namespace
}  // namespace tessorin::testing::mariadb
