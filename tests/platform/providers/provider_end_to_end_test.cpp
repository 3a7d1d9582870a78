// Every provider as a host sees it, through the library's exports, one row of
// support/providers.h each.
#include <optional>
#include <string>
#include <vector>

#include "platform/ado/connection_string.h"
#include "support/host_test.h"
#include "support/library.h"
#include "support/providers.h"

namespace tessorin::testing::providers {
namespace {

class ProviderEndToEndTest : public HostTest, public ::testing::WithParamInterface<const ProviderRow *> {
protected:
    void SetUp() override {
        HostTest::SetUp();
        TESSORIN_SKIP_UNBUILT_PROVIDER(*GetParam());
        database_.emplace(*GetParam());
        connection_string_ = database_->ConnectionString();
        ASSERT_FALSE(connection_string_.empty());
    }
    std::int32_t Connect() { return HostTest::Connect(connection_string_); }
    std::string Table(std::int32_t c, const std::string &tag) {
        return HostTest::Table(c, connection_string_, tag);
    }

    std::optional<RowDatabase> database_;  // outlives the tables dropped after the test
    std::string connection_string_;
};

TEST_P(ProviderEndToEndTest, EveryRowAndFieldComesBackAsText) {
    const ProviderRow &d = *GetParam();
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

    // Values only this provider's typing gives.
    for (const TextCase &own : d.own_texts) {
        SCOPED_TRACE(own.name);
        const std::string one = Table(c, "own");
        ASSERT_TRUE(Run(c, "CREATE TABLE " + one + " (x " + own.type + ")"));
        ASSERT_TRUE(Run(c, "INSERT INTO " + one + " VALUES (" + own.literal + ")"));
        EXPECT_EQ(ReadAll(c, "SELECT x FROM " + one, 1), (Rows{{own.text}}));
        ASSERT_TRUE(Run(c, "DROP TABLE " + one));
    }
    cAdoDBDisconnect(c);
}

TEST_P(ProviderEndToEndTest, EmptyResultsAndStatementsWithoutRows) {
    const std::int32_t c = Connect();
    ASSERT_GE(c, 0);
    const std::string table = Table(c, "empty");
    ASSERT_TRUE(Run(c, "CREATE TABLE " + table + " (a integer)"));

    const std::int32_t empty = cAdoDBCursorOpen(c, U16("SELECT a FROM " + table).c_str());
    ASSERT_GE(empty, 0) << Utf8(cGetAdoDBErrorDescription(c));
    EXPECT_EQ(cAdoDBCursorRows(empty), 0);
    EXPECT_EQ(cAdoDBCursorFetchRow(empty), 0) << "no first row to move to";
    cAdoDBCursorClose(empty);

    // A statement without columns runs, and leaves a cursor that is not open.
    const std::int32_t insert = cAdoDBCursorOpen(c, U16("INSERT INTO " + table + " VALUES (7)").c_str());
    ASSERT_GE(insert, 0) << Utf8(cGetAdoDBErrorDescription(c));
    EXPECT_EQ(cAdoDBCursorFetchRow(insert), 0);
    EXPECT_EQ(cAdoDBCursorRows(insert), 0);
    EXPECT_NE(cGetCursorErrorNumber(insert), 0);
    EXPECT_EQ(ReadAll(c, "SELECT a FROM " + table, 1), (Rows{{"7"}}));

    cAdoDBCursorClose(insert);
    const std::int32_t next = cAdoDBCursorOpen(c, u"SELECT 1");
    EXPECT_EQ(next, insert) << "the close freed the cursor without columns";
    cAdoDBCursorClose(next);

    // No statement at all is refused, so it takes no slot.
    EXPECT_EQ(cAdoDBCursorOpen(c, nullptr), -1);
    EXPECT_EQ(cGetAdoDBErrorNumber(c), -2147467259);
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(c)), "The statement is empty.");
    cAdoDBDisconnect(c);
}

// A host that doubles quotes still hands over a name ending in half a surrogate pair: neither the
// driver manager nor the driver may read the closing quote as its other half.
TEST_P(ProviderEndToEndTest, ALoneSurrogateCannotSwallowTheQuoteAfterIt) {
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
    // What a name became on its way in: one U+FFFD, the length kept.
    ASSERT_TRUE(cAdoDBExecute(
        c, (U16("INSERT INTO " + table + " VALUES ('y") + char16_t(0xDC00) + u"z', '', '')").c_str()))
        << Utf8(cGetAdoDBErrorDescription(c));
    EXPECT_EQ(ReadAll(c,
                      "SELECT name, " + std::string(GetParam()->char_length) + "(name) FROM " + table +
                          " WHERE pin = ''",
                      2),
              (Rows{{"y\uFFFDz", "3"}}));
    cAdoDBDisconnect(c);
}

TEST_P(ProviderEndToEndTest, ProviderErrorsReachTheConnectionRecord) {
    const ProviderRow &d = *GetParam();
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

TEST_P(ProviderEndToEndTest, RefusedLoginLeavesTheDriversReasonInTheLibraryRecord) {
    const ProviderRow &d = *GetParam();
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

TEST_P(ProviderEndToEndTest, CommandTimeoutReachesTheHostRecord) {
    if (!GetParam()->bounds_commands)
        GTEST_SKIP() << "the driver ignores SQL_ATTR_QUERY_TIMEOUT and the provider knows no server-side "
                        "bound for it: its statements run unbounded";
    const std::int32_t c = HostTest::Connect(connection_string_ + ";Command Timeout=1");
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

TEST_P(ProviderEndToEndTest, TwoConnectionsAtOnce) {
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

TEST_P(ProviderEndToEndTest, StatementsRunOnTheConnectionWhileACursorIsWalked) {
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

INSTANTIATE_TEST_SUITE_P(Providers, ProviderEndToEndTest, ::testing::ValuesIn(kProviders), RowName);

}  // namespace
}  // namespace tessorin::testing::providers
