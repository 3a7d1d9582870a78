// The PostgreSQL provider's main path with every allocation of the library
// failing in turn (see sweep.h), against the server whose string the
// environment gives: ./test.sh starts it and sets it. Skipped without it.
// Only the library's own memory fails: libpq allocates through the C library
// directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alloc/sweep.h"
#include "postgresql/postgresql_server.h"
#include "support/library.h"

namespace tessorin::testing::alloc {
namespace {

struct Server {
    const char *name;
};
constexpr Server kServer = {"PostgreSQL"};

class PostgresPathUnderInjection : public InjectionTest, public ::testing::WithParamInterface<SweepCase<Server>> {
protected:
    void SetUp() override {
        InjectionTest::SetUp();
        const char *connection = std::getenv(postgresql::kServerVariable);
        if (!connection || !*connection)
            GTEST_SKIP() << postgresql::kServerVariable << " is not set (./test.sh sets it)";
        connection_ = U16(connection);
        table_ = postgresql::UniqueName("alloc");
        const std::int32_t c = cAdoDBConnect(connection_.c_str());
        ASSERT_GE(c, 0) << Utf8(cGetAdoDBErrorDescription(-1));
        const std::string statements =
            "DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ +
            " (id int4, big int8, price float8, amount numeric(12,4), name text, born date, at timestamptz,"
            " active bool, data bytea, note varchar(20));"
            " INSERT INTO " + table_ + " VALUES"
            " (1, 9007199254740993, 2.5, 12.5, 'Ёлка', '2015-03-07', '2024-02-29 23:59:58+03', true, '\\x0102',"
            " NULL),"
            // A year VT_DATE cannot hold and a numeric no DECIMAL holds come as text.
            " (2, -5, -0.125, 'NaN', 'café', '0050-03-07', NULL, false, NULL, 'a note')";
        ASSERT_EQ(cAdoDBExecute(c, U16(statements).c_str()), 1) << Utf8(cGetAdoDBErrorDescription(c));
        select_ = U16("SELECT id, big, price, amount, name, born, at, active, data, note FROM " + table_ +
                      " ORDER BY id");
        no_change_ = U16("UPDATE " + table_ + " SET note = note WHERE id = 0");
        refused_ = U16("SELECT * FROM " + table_ + "_missing");
        ReadExpected(c);
        cAdoDBDisconnect(c);
    }

    void TearDown() override {
        if (!table_.empty()) {
            const std::int32_t c = cAdoDBConnect(connection_.c_str());
            if (c >= 0) {
                cAdoDBExecute(c, U16("DROP TABLE " + table_).c_str());
                cAdoDBDisconnect(c);
            }
        }
        InjectionTest::TearDown();
    }

    // The library's own answer without injection is the one to keep giving.
    void ReadExpected(std::int32_t c) {
        const std::int32_t cursor = cAdoDBCursorOpen(c, select_.c_str());
        ASSERT_GE(cursor, 0) << Utf8(cGetAdoDBErrorDescription(c));
        int rows = 0;
        while (cAdoDBCursorFetchRow(cursor)) {
            for (int f = 0; f < kColumns; ++f) texts_.emplace_back(cAdoDBGetRowField(cursor, f));
            ++rows;
        }
        cAdoDBCursorClose(cursor);
        ASSERT_EQ(rows, 2);
        for (const std::u16string &text : texts_) cells_.emplace_back(text);
        table_of_rows_ = Table{cells_.data(), rows, kColumns};
    }

    static constexpr int kColumns = 10;
    static constexpr std::int32_t kUndefinedTable = 6844177;  // 42P01 in base 36
    std::u16string connection_;
    std::string table_;
    std::u16string select_;
    std::u16string no_change_;
    std::u16string refused_;
    std::vector<std::u16string> texts_;
    std::vector<std::u16string_view> cells_;
    Table table_of_rows_{};
};

TEST_P(PostgresPathUnderInjection, EveryAllocationFailingInTurn) {
    const auto run = [&](Host &h) {
        const std::int32_t c = h.Connect("connect", connection_.c_str());
        if (c < 0) return;
        if (h.Execute("execute", c, no_change_.c_str())) {
            // Refusals, whose messages allocate too.
            h.ExecuteFails("execute refused", c, refused_.c_str(), kUndefinedTable);
            h.OpenFails("open refused", c, refused_.c_str(), kUndefinedTable);
            const std::int32_t cursor = h.Open("open", c, select_.c_str());
            if (cursor >= 0) {
                h.Walk("walk", cursor, table_of_rows_);
                h.Rows("rows", cursor, table_of_rows_.rows);
                h.Close("close", cursor);
            }
        }
        h.Disconnect("disconnect", c);
    };
    MainPath sweep;
    sweep.name = kServer.name;
    sweep.run = run;
    Sweep(sweep, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Server, PostgresPathUnderInjection, ::testing::ValuesIn(EveryMode<Server>({&kServer})),
                         CaseName<Server>);

}  // namespace
}  // namespace tessorin::testing::alloc
