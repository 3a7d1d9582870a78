// The built-in SQLite provider on Windows: database files under names in any
// script, and a result larger than a 32-bit process can hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/com/status.h"
#include "support/library.h"
#include "support/test_platform.h"
#include "tessorin.h"

namespace tessorin::testing {
namespace {

class SqliteFilesTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        folder_ = MakeTemporaryFolder("tessorin-sqlite");
    }
    void TearDown() override {
        LibraryTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path folder_;
};

TEST_F(SqliteFilesTest, ADatabaseUnderANameInOtherScripts) {
    const std::filesystem::path named = folder_ / std::filesystem::path(u"База данных 数据库");
    std::filesystem::create_directories(named);
    const std::filesystem::path file = named / std::filesystem::path(u"тест 試験.db");
    const std::u16string connection = u"Provider=SQLite;Data Source=" + file.u16string();

    std::int32_t c = cAdoDBConnect(connection.c_str());
    ASSERT_GE(c, 0) << Utf8(cGetAdoDBErrorDescription(-1));
    ASSERT_TRUE(cAdoDBExecute(c, u"CREATE TABLE t (v TEXT)")) << Utf8(cGetAdoDBErrorDescription(c));
    ASSERT_TRUE(cAdoDBExecute(c, u"INSERT INTO t VALUES ('Привет')")) << Utf8(cGetAdoDBErrorDescription(c));
    cAdoDBDisconnect(c);
    // The file has the very name asked for, not one mangled through a narrow code page.
    EXPECT_TRUE(std::filesystem::exists(file));

    c = cAdoDBConnect(connection.c_str());
    ASSERT_GE(c, 0) << Utf8(cGetAdoDBErrorDescription(-1));
    const std::int32_t cursor = cAdoDBCursorOpen(c, u"SELECT v FROM t");
    ASSERT_GE(cursor, 0) << Utf8(cGetAdoDBErrorDescription(c));
    ASSERT_TRUE(cAdoDBCursorFetchRow(cursor));
    EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 0)), "Привет");
    cAdoDBCursorClose(cursor);
    cAdoDBDisconnect(c);
}

TEST_F(SqliteFilesTest, AResultTooBigForTheAddressSpaceFailsTheOpenCleanly) {
    // A 64-bit process would hold it all, after taking 4 GiB of the machine's memory.
    if (sizeof(void *) > 4) GTEST_SKIP() << "32-bit only: a 64-bit process has the address space";
    const std::int32_t c = ConnectMemory();
    // 4 GiB of blobs: more than a 32-bit process can address at all.
    const std::int32_t cursor =
        cAdoDBCursorOpen(c,
                         u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4096) "
                         u"SELECT zeroblob(1048576) FROM n");
    EXPECT_EQ(cursor, -1);
    EXPECT_EQ(static_cast<std::uint32_t>(cGetAdoDBErrorNumber(c)),
              static_cast<std::uint32_t>(platform::E_OUTOFMEMORY));
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(c)),
              SystemText("Out of memory.", nullptr,
                         "Not enough memory resources are available to complete this operation."));
    ASSERT_EQ(MessageBoxes().size(), 1u);

    // The memory came back: the connection goes on working.
    const std::int32_t small = cAdoDBCursorOpen(c, u"SELECT length(zeroblob(1048576))");
    ASSERT_GE(small, 0) << Utf8(cGetAdoDBErrorDescription(c));
    ASSERT_TRUE(cAdoDBCursorFetchRow(small));
    EXPECT_EQ(Utf8(cAdoDBGetRowField(small, 0)), "1048576");
    cAdoDBCursorClose(small);
}

}  // namespace
}  // namespace tessorin::testing
