// A host's view of a provider through the library's exports: connections,
// tables that are dropped afterwards, and reading every field as a host does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/library.h"
#include "support/providers.h"

namespace tessorin::testing::providers {

using Rows = std::vector<std::vector<std::string>>;

inline bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Connections, tables that are dropped afterwards, and reading as a host does.
class HostTest : public LibraryTest {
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

}  // namespace tessorin::testing::providers
