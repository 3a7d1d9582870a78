// A host's whole round trip through the loaded shared object on SQLite.
#include <memory>
#include <string>
#include <vector>

#include "support/library.h"
#include "support/test_platform.h"

namespace tessorin::testing {
namespace {

struct Exports {
    decltype(&cAdoDBConnect) connect;
    decltype(&cAdoDBDisconnect) disconnect;
    decltype(&cAdoDBExecute) execute;
    decltype(&cAdoDBCursorOpen) open;
    decltype(&cAdoDBCursorRows) rows;
    decltype(&cAdoDBCursorFetchRow) fetch;
    decltype(&cAdoDBGetRowField) field;
    decltype(&cAdoDBCursorClose) close;
    decltype(&cGetCursorErrorNumber) cursor_error;
    decltype(&cGetCursorErrorDescription) cursor_text;
    decltype(&cGetAdoDBErrorNumber) connection_error;
    decltype(&cGetAdoDBErrorDescription) connection_text;
};

class SqliteEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = std::make_unique<LoadedLibrary>(TESSORIN_LIBRARY_PATH);
        ASSERT_TRUE(library_->IsLoaded()) << library_->Error();
        auto get = [&](const char *name) { return library_->Symbol(name); };
        x_.connect = reinterpret_cast<decltype(x_.connect)>(get("cAdoDBConnect"));
        x_.disconnect = reinterpret_cast<decltype(x_.disconnect)>(get("cAdoDBDisconnect"));
        x_.execute = reinterpret_cast<decltype(x_.execute)>(get("cAdoDBExecute"));
        x_.open = reinterpret_cast<decltype(x_.open)>(get("cAdoDBCursorOpen"));
        x_.rows = reinterpret_cast<decltype(x_.rows)>(get("cAdoDBCursorRows"));
        x_.fetch = reinterpret_cast<decltype(x_.fetch)>(get("cAdoDBCursorFetchRow"));
        x_.field = reinterpret_cast<decltype(x_.field)>(get("cAdoDBGetRowField"));
        x_.close = reinterpret_cast<decltype(x_.close)>(get("cAdoDBCursorClose"));
        x_.cursor_error = reinterpret_cast<decltype(x_.cursor_error)>(get("cGetCursorErrorNumber"));
        x_.cursor_text = reinterpret_cast<decltype(x_.cursor_text)>(get("cGetCursorErrorDescription"));
        x_.connection_error = reinterpret_cast<decltype(x_.connection_error)>(get("cGetAdoDBErrorNumber"));
        x_.connection_text = reinterpret_cast<decltype(x_.connection_text)>(get("cGetAdoDBErrorDescription"));
    }
    void TearDown() override { library_.reset(); }

    // Every row, every field, as a host reads them.
    std::vector<std::vector<std::string>> ReadAll(std::int32_t connection, const char16_t *query,
                                                  int fields) {
        std::vector<std::vector<std::string>> table;
        const std::int32_t cursor = x_.open(connection, query);
        EXPECT_GE(cursor, 0) << Utf8(x_.connection_text(connection));
        if (cursor < 0) return table;
        while (x_.fetch(cursor)) {
            std::vector<std::string> row;
            for (int f = 0; f < fields; ++f) row.push_back(Utf8(x_.field(cursor, f)));
            x_.field(cursor, fields);
            EXPECT_EQ(x_.cursor_error(-1), -4) << "one field past the last";
            table.push_back(row);
        }
        EXPECT_EQ(x_.cursor_error(cursor), 6) << Utf8(x_.cursor_text(cursor));
        EXPECT_EQ(x_.rows(cursor), static_cast<std::int32_t>(table.size()));
        x_.close(cursor);
        return table;
    }

    std::unique_ptr<LoadedLibrary> library_;
    Exports x_{};
    TempDir dir_;
};

TEST_F(SqliteEndToEndTest, EveryRowAndFieldComesBackAsText) {
    const std::u16string cs = U16("Provider=SQLite;Data Source=" + dir_.File("e2e.db"));
    const std::int32_t c = x_.connect(cs.c_str());
    ASSERT_GE(c, 0);
    ASSERT_EQ(x_.execute(c,
                         u"create table items(id integer primary key, big integer, price real, name text, "
                         u"born date, seen datetime, active boolean, note text, blob blob);"
                         u"insert into items values(1, 9007199254740993, 2.5, 'Ёлка', '2015-03-07', "
                         u"'2015-03-07 14:05:09', 1, null, x'0102');"
                         u"insert into items values(2, -2147483648, -0.125, 'café', '1899-12-30', "
                         u"'2024-02-29T23:59:59.6', 0, 'not a date', null);"
                         u"insert into items values(3, 2147483648, 1e20, '', null, 'soon', 2, '', x'');"),
              1)
        << Utf8(x_.connection_text(c));
    const std::vector<std::vector<std::string>> expected = {
        {"1", "9007199254740993", "2,500000", "Ёлка", "2015.03.07 00:00:00", "2015.03.07 14:05:09", "1", "",
         "Unknown type: 8209"},
        {"2", "-2147483648", "-0,125000", "café", "1899.12.30 00:00:00", "2024.03.01 00:00:00", "0",
         "not a date", ""},
        {"3", "2147483648", "100000000000000000000,000000", "", "", "soon", "2", "", "Unknown type: 8209"},
    };
    EXPECT_EQ(ReadAll(c, u"select * from items order by id", 9), expected);
    x_.disconnect(c);
}

TEST_F(SqliteEndToEndTest, EmptyResultsAndStatementsWithoutRows) {
    const std::int32_t c = x_.connect(u"Provider=SQLite;Data Source=:memory:");
    ASSERT_GE(c, 0);
    ASSERT_EQ(x_.execute(c, u"create table t(a)"), 1);

    const std::int32_t empty = x_.open(c, u"select a from t");
    ASSERT_GE(empty, 0);
    EXPECT_EQ(x_.rows(empty), 0);
    EXPECT_EQ(x_.fetch(empty), 0) << "no first row to move to";
    x_.close(empty);

    // A statement without columns runs, and leaves a cursor that is not open.
    const std::int32_t insert = x_.open(c, u"insert into t values(7)");
    ASSERT_GE(insert, 0);
    EXPECT_EQ(x_.fetch(insert), 0);
    EXPECT_EQ(x_.rows(insert), 0);
    EXPECT_NE(x_.cursor_error(insert), 0);
    EXPECT_EQ(ReadAll(c, u"select a from t", 1), (std::vector<std::vector<std::string>>{{"7"}}));

    x_.close(insert);
    EXPECT_EQ(x_.open(c, u"select 1"), insert) << "the close freed the cursor without columns";

    // No statement at all is refused, so it takes no slot.
    EXPECT_EQ(x_.open(c, nullptr), -1);
    EXPECT_EQ(x_.connection_error(c), -2147467259);
    EXPECT_EQ(Utf8(x_.connection_text(c)), "The statement is empty.");
    x_.disconnect(c);
}

// A host that doubles quotes still hands over a name ending in half a surrogate pair: the engine
// must not read the closing quote as its other half and run the rest as SQL.
TEST_F(SqliteEndToEndTest, ALoneSurrogateCannotSwallowTheQuoteAfterIt) {
    const std::int32_t c = x_.connect(u"Provider=SQLite;Data Source=:memory:");
    ASSERT_GE(c, 0);
    ASSERT_EQ(x_.execute(c,
                         u"create table t(name text, pin text, secret text);"
                         u"insert into t values('a', '1', 's1'), ('b', '2', 's2')"),
              1);
    const std::u16string where =
        std::u16string(u" from t where name='x") + char16_t(0xD800) + u"' and pin=' or 1=1 --'";
    EXPECT_EQ(ReadAll(c, (u"select count(*)" + where).c_str(), 1),
              (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(x_.execute(c, (u"delete" + where).c_str()), 1) << Utf8(x_.connection_text(c));
    EXPECT_EQ(ReadAll(c, u"select count(*) from t", 1), (std::vector<std::vector<std::string>>{{"2"}}));
    // What the name became on its way in: one U+FFFD, the length kept.
    ASSERT_EQ(
        x_.execute(c,
                   (std::u16string(u"insert into t values('y") + char16_t(0xDC00) + u"z', '', '')").c_str()),
        1);
    EXPECT_EQ(ReadAll(c, u"select name, length(name) from t where pin = ''", 2),
              (std::vector<std::vector<std::string>>{{"y\uFFFDz", "3"}}));
    x_.disconnect(c);
}

}  // namespace
}  // namespace tessorin::testing
