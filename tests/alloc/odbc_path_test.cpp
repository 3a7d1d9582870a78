// The ODBC provider's main path with every allocation of the library failing
// in turn (see sweep.h), on each driver whose connection string the
// environment gives: ./test.sh starts the servers and sets them. Skipped
// without it. Only the library's own memory fails: the drivers allocate
// through the C library directly, and SQLite's allocator, shared with the
// SQLite driver, is left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "alloc/sweep.h"
#include "support/library.h"
#include "support/providers.h"

namespace tessorin::testing::alloc {
namespace {

using Driver = providers::ProviderRow;

// The rows whose connection string the environment gives: SQLite's own path
// has a sweep of its own (main_paths_test.cpp).
std::vector<const Driver *> ServerRows() {
    std::vector<const Driver *> rows;
    for (const Driver *row : providers::kProviders)
        if (row->variable) rows.push_back(row);
    return rows;
}

class OdbcPathUnderInjection : public InjectionTest, public ::testing::WithParamInterface<SweepCase<Driver>> {
protected:
    void SetUp() override {
        InjectionTest::SetUp();
        const Driver &driver = *GetParam().item;
        const char *connection = std::getenv(driver.variable);
        if (!connection || !*connection) GTEST_SKIP() << driver.variable << " is not set (./test.sh sets it)";
        connection_ = U16(connection);
        table_ = providers::TableName("alloc");
        const std::int32_t c = cAdoDBConnect(connection_.c_str());
        ASSERT_GE(c, 0) << Utf8(cGetAdoDBErrorDescription(-1));
        const providers::ColumnTypes &t = driver.types;
        const std::string create = "CREATE TABLE " + table_ + " (id " + t.integer + ", big " + t.bigint +
                                   ", price " + t.double_precision + ", name " + t.varchar + ", born " +
                                   t.date + ", active " + t.boolean + ", data " + t.binary + ", note " +
                                   t.text + ")";
        const std::string fill = "INSERT INTO " + table_ +
                                 " VALUES (1, 9007199254740993, 2.5, 'Ёлка', '2015-03-07', " +
                                 driver.true_literal + ", " + driver.binary_literal("0102") + ", NULL)";
        // A year VT_DATE cannot hold comes as text.
        const std::string more = "INSERT INTO " + table_ + " VALUES (2, -5, -0.125, 'café', '0050-03-07', " +
                                 driver.false_literal + ", NULL, 'a note')";
        for (const std::string &statement : {create, fill, more})
            ASSERT_EQ(cAdoDBExecute(c, U16(statement).c_str()), 1) << Utf8(cGetAdoDBErrorDescription(c));
        select_ =
            U16("SELECT id, big, price, name, born, active, data, note FROM " + table_ + " ORDER BY id");
        no_change_ = U16("UPDATE " + table_ + " SET note = note WHERE id = 0");
        refused_ = U16("SELECT * FROM " + table_ + "_missing");
        refused_native_ = driver.unknown_table_native;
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

    // The rendering of every driver's types is the end-to-end suite's
    // business; here the library's own answer without injection is the one
    // to keep giving.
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

    static constexpr int kColumns = 8;
    std::u16string connection_;
    std::string table_;
    std::u16string select_;
    std::u16string no_change_;
    std::u16string refused_;
    std::int32_t refused_native_ = 0;
    std::vector<std::u16string> texts_;
    std::vector<std::u16string_view> cells_;
    Table table_of_rows_{};
};

TEST_P(OdbcPathUnderInjection, EveryAllocationFailingInTurn) {
    const Driver *driver = GetParam().item;
    const auto run = [&](Host &h) {
        const std::int32_t c = h.Connect("connect", connection_.c_str());
        if (c < 0) return;
        if (h.Execute("execute", c, no_change_.c_str())) {
            // Refusals, whose diagnostics and message texts allocate too.
            h.ExecuteFails("execute refused", c, refused_.c_str(), refused_native_);
            h.OpenFails("open refused", c, refused_.c_str(), refused_native_);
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
    sweep.name = driver->name;
    sweep.run = run;
    // The SQLite driver runs on the same SQLite, whose allocator is the
    // driver's business then.
    sweep.sources = static_cast<unsigned>(Source::New) | static_cast<unsigned>(Source::Malloc);
    Sweep(sweep, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcPathUnderInjection,
                         ::testing::ValuesIn(EveryMode<Driver>(ServerRows())), CaseName<Driver>);

}  // namespace
}  // namespace tessorin::testing::alloc
