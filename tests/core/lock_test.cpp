// Which exports serialise on the library's lock. Each is called once on a
// live connection and cursor, and on a bad index, and the lock is counted.
#include <functional>

#include "support/library.h"

namespace tessorin::testing {
namespace {

class LockTest : public LibraryTest {};

TEST_F(LockTest, ExactlyTheLockedExportsTakeTheLock) {
    TempDir dir;
    const std::string ini = dir.File("a.ini");
    const std::u16string ini16 = U16(ini);
    Script().rows = {{I4(1)}, {I4(2)}};
    const std::int32_t c = ConnectFake();
    const std::int32_t cursor = cAdoDBCursorOpen(c, u"select");
    ASSERT_GE(cursor, 0);
    ASSERT_TRUE(cAdoDBCursorFetchRow(cursor));

    struct Case {
        const char *name;
        bool locks;
        std::function<void()> call;
    } cases[] = {
        {"cAdoDBConnect", true, [] { cAdoDBConnect(u"Provider=Fake"); }},
        {"cAdoDBConnect, refused", true, [] { cAdoDBConnect(u"Provider=Nowhere"); }},
        {"cAdoDBDisconnect", false, [] { cAdoDBDisconnect(cAdoDBFirstConnection() + 1); }},
        {"cAdoDBDisconnect, bad index", false, [] { cAdoDBDisconnect(-1); }},
        {"cAdoDBFirstConnection", false, [] { cAdoDBFirstConnection(); }},
        {"cAdoDBExecute", false, [&] { cAdoDBExecute(c, u"x"); }},
        {"cAdoDBCursorOpen", true, [&] { cAdoDBCursorOpen(c, u"select"); }},
        {"cAdoDBCursorOpen, bad index", true, [] { cAdoDBCursorOpen(-1, u"select"); }},
        {"cAdoDBCursorRows", false, [&] { cAdoDBCursorRows(cursor); }},
        {"cAdoDBCursorFetchRow", false, [&] { cAdoDBCursorFetchRow(cursor); }},
        {"cAdoDBGetRowField", true, [&] { cAdoDBGetRowField(cursor, 0); }},
        {"cAdoDBGetRowField, bad index", true, [] { cAdoDBGetRowField(-1, 0); }},
        {"cAdoDBCursorClose", true, [&] { cAdoDBCursorClose(cursor + 1); }},
        {"cAdoDBCursorClose, bad index", true, [] { cAdoDBCursorClose(-1); }},
        {"cGetAdoDBErrorNumber", false, [&] { cGetAdoDBErrorNumber(c); }},
        {"cGetAdoDBErrorDescription", false, [&] { cGetAdoDBErrorDescription(c); }},
        {"cGetCursorErrorNumber", false, [&] { cGetCursorErrorNumber(cursor); }},
        {"cGetCursorErrorDescription", false, [&] { cGetCursorErrorDescription(cursor); }},
        {"cAdoDBVersion", false, [] { cAdoDBVersion(); }},
        {"ReadIni", true, [&] { ReadIni(ini16.c_str(), u"s", u"k"); }},
        {"ReadHKCUString", true, [] { ReadHKCUString(u"Software", u"x"); }},
    };
    for (const Case &k : cases) {
        const long before = LockCount();
        k.call();
        EXPECT_EQ(LockCount() > before, k.locks) << k.name;
        EXPECT_FALSE(LockHeldHere()) << k.name << " returned with the lock held";
    }
}

TEST_F(LockTest, AFailedOpenShowsItsBoxOnlyAfterTheLockIsReleased) {
    const std::int32_t c = ConnectFake();
    Script().Fail("Connection.OpenRecordset", {platform::E_FAIL, 0, {{7, u"no such table"}}});
    EXPECT_EQ(cAdoDBCursorOpen(c, u"select"), -1);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_FALSE(MessageBoxes()[0].lockHeld);
    EXPECT_EQ(cGetAdoDBErrorNumber(c), 7);
}

}  // namespace
}  // namespace tessorin::testing
