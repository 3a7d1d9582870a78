#include <string>

#include "core/lifecycle.h"
#include "core/state.h"
#include "platform/ado/ado.h"
#include "support/library.h"

namespace tessorin::testing {
namespace {

using platform::E_FAIL;

class ConnectionsTest : public LibraryTest {};

TEST_F(ConnectionsTest, LowestFreeSlotIsTakenFirst) {
    EXPECT_EQ(ConnectFake(), 0);
    EXPECT_EQ(ConnectFake(), 1);
    cAdoDBDisconnect(0);
    EXPECT_EQ(cAdoDBFirstConnection(), 1);
    EXPECT_EQ(ConnectFake(), 0);
    EXPECT_EQ(cAdoDBFirstConnection(), 0);
}

TEST_F(ConnectionsTest, FirstConnectionReportsTheLowestInUse) {
    for (int i = 0; i < 8; ++i) ConnectFake();
    for (int i : {0, 1, 2, 4, 5, 6}) cAdoDBDisconnect(i);
    EXPECT_EQ(cAdoDBFirstConnection(), 3);
}

TEST_F(ConnectionsTest, RejectedOpenFreesTheSlotAndTellsTheHostWhy) {
    Script().Fail("Connection.Open", {E_FAIL, 0, {{11, u"first"}, {22, u"second"}, {33, u"third"}}});
    EXPECT_EQ(cAdoDBConnect(u"Provider=Fake"), -1);
    EXPECT_EQ(cAdoDBFirstConnection(), -1);
    // The last entry of the provider's list, readable through -1 since the
    // slot is free again.
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), 33);
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(-1)), "third");
    EXPECT_EQ(core::State().connectionTable[0].error.number, 33);
    EXPECT_EQ(core::State().connectionTable[0].connection.Get(), nullptr);
    EXPECT_EQ(Script().CallCount("Errors.Item(VT_INT)"), 3) << "entries are asked for by VT_INT position";
}

TEST_F(ConnectionsTest, ProviderDescriptionsAreCutOrShownAsNull) {
    struct Case {
        const char *name;
        std::optional<std::u16string> description;
        std::u16string expected;
    } cases[] = {
        {"1500 characters", std::u16string(1500, u'x'), std::u16string(1023, u'x')},
        {"null", std::nullopt, u"(null)"},
        {"empty", u"", u""},
    };
    for (const Case &c : cases) {
        Script().Fail("Connection.Open", {E_FAIL, 0, {{7, c.description}}});
        EXPECT_EQ(cAdoDBConnect(u"Provider=Fake"), -1) << c.name;
        EXPECT_EQ(std::u16string(cGetAdoDBErrorDescription(-1)), c.expected) << c.name;
    }
}

TEST_F(ConnectionsTest, FailuresWithoutProviderErrorsRecordTheStatus) {
    struct Case {
        const char *name;
        const char16_t *connection_string;
        std::int32_t number;
        const char *text;
    } cases[] = {
#ifndef _WIN32
        // On Windows the name goes to the system's ADO (tests/platform/providers/ado/).
        {"unknown provider", u"Provider=Nowhere", static_cast<std::int32_t>(0x800A0E7A),
         "Provider not found: Nowhere"},
        {"unknown provider with a version", u"Provider=Nowhere.2", static_cast<std::int32_t>(0x800A0E7A),
         "Provider not found: Nowhere.2"},
        {"a version alone is no name", u"Provider=.2", static_cast<std::int32_t>(0x800A0E7A),
         "Provider not found: .2"},
#endif
        {"unbalanced quote", u"Provider='Fake", E_FAIL,
         "Connection string has an unbalanced quote at position 9."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(cAdoDBConnect(c.connection_string), -1) << c.name;
        EXPECT_EQ(cGetAdoDBErrorNumber(-1), c.number) << c.name;
        EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(-1)), c.text) << c.name;
        EXPECT_EQ(cAdoDBFirstConnection(), -1) << c.name;
    }
}

TEST_F(ConnectionsTest, ObjectCreationFailureRecordsItsStatusAndMessage) {
    platform::SetCreationFault(platform::ObjectClass::Connection, platform::E_OUTOFMEMORY);
    EXPECT_EQ(cAdoDBConnect(u"Provider=Fake"), -1);
    // No object, so nothing was captured: E_POINTER from the missing object.
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), platform::E_POINTER);
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(-1)), "Invalid pointer.");
    EXPECT_EQ(cAdoDBFirstConnection(), -1);
}

TEST_F(ConnectionsTest, FailingCaptureStillFreesTheSlot) {
    Script().Fail("Connection.Open", {E_FAIL, 0, {{1, u"a"}, {2, u"b"}}});
    Script().Fail("Errors.Item", {E_FAIL, 2, {}});
    EXPECT_EQ(cAdoDBConnect(u"Provider=Fake"), -1);
    EXPECT_EQ(cAdoDBFirstConnection(), -1);
}

TEST_F(ConnectionsTest, HugeAndOddConnectionStringsFailCleanly) {
    std::u16string huge = u"Provider=Fake;Data Source=" + std::u16string(100000, u'q');
    EXPECT_EQ(cAdoDBConnect(huge.c_str()), 0);
    std::u16string unbalanced = u"Provider=SQLite;Data Source=\"" + std::u16string(100000, u'q');
    EXPECT_EQ(cAdoDBConnect(unbalanced.c_str()), -1);
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), E_FAIL);
}

TEST_F(ConnectionsTest, FullTableRefusesWithoutTouchingAnySlot) {
    for (int i = 0; i < core::kConnectionSlots; ++i) ASSERT_EQ(ConnectFake(), i);
    const int opens = Script().CallCount("Connection.Open");
    EXPECT_EQ(cAdoDBConnect(u"Provider=Fake"), -1);
    EXPECT_EQ(Script().CallCount("Connection.Open"), opens);
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), E_FAIL) << "a refusal never reads as no error";
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(-1)), "All 256 connection slots are in use.");
    EXPECT_EQ(cAdoDBFirstConnection(), 0);
}

TEST_F(ConnectionsTest, DisconnectOfNothingRecordsNoConnection) {
    const std::int32_t index = ConnectFake();
    cAdoDBDisconnect(index);
    for (std::int32_t bad : {-1, 256, -7, index, 17}) {
        cAdoDBDisconnect(bad);
        EXPECT_EQ(cGetAdoDBErrorNumber(-1), -2) << bad;
        EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(-1)), "No connection to the database.") << bad;
    }
}

TEST_F(ConnectionsTest, DisconnectOfAFreeSlotResetsItsOwnRecord) {
    core::State().connectionTable[5].error.number = 99;
    cAdoDBDisconnect(5);
    EXPECT_EQ(core::State().connectionTable[5].error.number, 0);
    EXPECT_EQ(Utf8(core::State().connectionTable[5].error.text), "No errors.");
}

TEST_F(ConnectionsTest, ConnectionNotExactlyOpenStaysInUse) {
    Script().connectionState = 3;
    const std::int32_t index = ConnectFake();
    cAdoDBDisconnect(index);
    EXPECT_EQ(cAdoDBFirstConnection(), index);
    EXPECT_EQ(cGetAdoDBErrorNumber(index), 0);
    EXPECT_EQ(Script().CallCount("Connection.Close"), 0);
}

TEST_F(ConnectionsTest, DisconnectThatCannotCloseStillFreesTheSlot) {
    for (const char *operation : {"Connection.State", "Connection.Close"}) {
        ResetScript();
        InstallFakeProvider();
        const std::int32_t index = ConnectFake();
        Script().Fail(operation, {E_FAIL, 0, {{42, u"server went away"}}});
        cAdoDBDisconnect(index);
        EXPECT_EQ(cAdoDBFirstConnection(), -1) << operation;
        EXPECT_EQ(cGetAdoDBErrorNumber(index), 42) << operation;
        EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(-1)), "server went away") << operation;
    }
}

TEST_F(ConnectionsTest, SlotKeepsItsRecordAcrossReuseUntilReset) {
    // A failed connect captures into its slot's own record and frees the
    // slot without a reset; the next connect there finds the record as left.
    Script().Fail("Connection.Open", {E_FAIL, 1, {{5, u"bad"}}});
    ASSERT_EQ(cAdoDBConnect(u"Provider=Fake"), -1);
    const std::int32_t index = ConnectFake();
    ASSERT_EQ(index, 0);
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), 0) << "the connect reset only the library-wide record";
    EXPECT_EQ(cGetAdoDBErrorNumber(index), 5);
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(index)), "bad");
    EXPECT_EQ(cAdoDBExecute(index, u"x"), 1);
    EXPECT_EQ(cGetAdoDBErrorNumber(index), 0);
}

TEST_F(ConnectionsTest, UnloadClosesOnlyConnectionsExactlyOpen) {
    ConnectFake();
    Script().connectionState = 5;
    ConnectFake();
    core::LibraryUnload();
    // State 5 for both by now: no Close at all; every slot freed.
    EXPECT_EQ(Script().CallCount("Connection.Close"), 0);
    core::LibraryLoad();
    Script().connectionState = 1;
    ConnectFake();
    core::LibraryUnload();
    EXPECT_EQ(Script().CallCount("Connection.Close"), 1);
    core::LibraryLoad();
    EXPECT_EQ(cAdoDBFirstConnection(), -1);
}

class ExecuteTest : public LibraryTest {};

TEST_F(ExecuteTest, InvalidIndexRecordsNoConnection) {
    for (std::int32_t bad : {-1, 256, -3, 9}) {
        EXPECT_EQ(cAdoDBExecute(bad, u"select 1"), 0) << bad;
        EXPECT_EQ(cGetAdoDBErrorNumber(-1), -2) << bad;
    }
}

TEST_F(ExecuteTest, ErrorsOfEarlierCallsAreClearedBeforeTheStatement) {
    Script().standingErrors = {{3, u"old warning"}};
    const std::int32_t index = ConnectFake();
    Script().standingErrors.clear();
    Script().Fail("Connection.Execute", {platform::Status(0x80040E37), 0, {}, false});
    EXPECT_EQ(cAdoDBExecute(index, u"boom"), 0);
    EXPECT_LT(Script().CallCount("Errors.Clear"), Script().calls.size());
    // The old warning is gone, so the failure itself is the account.
    EXPECT_EQ(cGetAdoDBErrorNumber(index), static_cast<std::int32_t>(0x80040E37));
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(index)), "IDispatch error #3127");
}

TEST_F(ExecuteTest, SecondFailureReplacesTheFirst) {
    const std::int32_t index = ConnectFake();
    Script().Fail("Connection.Execute", {E_FAIL, 1, {{1, u"one"}}});
    EXPECT_EQ(cAdoDBExecute(index, u"a"), 0);
    Script().Fail("Connection.Execute", {E_FAIL, 2, {{2, u"two"}}});
    EXPECT_EQ(cAdoDBExecute(index, u"b"), 0);
    EXPECT_EQ(cGetAdoDBErrorNumber(index), 2);
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(index)), "two");
    EXPECT_EQ(cAdoDBExecute(index, u"c"), 1);
    EXPECT_EQ(cGetAdoDBErrorNumber(index), 0);
}

TEST_F(ExecuteTest, SqliteStatementsRunAndTheirErrorsReachTheConnectionRecord) {
    const std::int32_t index = ConnectMemory();
    EXPECT_EQ(cAdoDBExecute(index, u"create table t(a integer primary key); insert into t values(1);"), 1);
    EXPECT_EQ(cAdoDBExecute(index, u"select * from t"), 1);
    EXPECT_EQ(cAdoDBExecute(index, u"insert into t values(1)"), 0);
    EXPECT_EQ(cGetAdoDBErrorNumber(index), 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
    EXPECT_NE(Utf8(cGetAdoDBErrorDescription(index)).find("UNIQUE constraint failed"), std::string::npos);
    EXPECT_EQ(cAdoDBExecute(index, u"selec nonsense"), 0);
    EXPECT_EQ(cGetAdoDBErrorNumber(index), 1);
    EXPECT_NE(Utf8(cGetAdoDBErrorDescription(index)).find("syntax error"), std::string::npos);
    EXPECT_EQ(cAdoDBExecute(index, nullptr), 1);
}

TEST_F(ConnectionsTest, SqliteFileConnections) {
    TempDir dir;
    const std::string path = dir.File("new.db");
    const std::u16string cs = U16("Provider=SQLite;Data Source=" + path);
    std::int32_t index = cAdoDBConnect(cs.c_str());
    ASSERT_GE(index, 0) << Utf8(cGetAdoDBErrorDescription(-1));
    EXPECT_EQ(cAdoDBExecute(index, u"create table t(x)"), 1);
    cAdoDBDisconnect(index);

    const std::u16string ro = U16("Provider=SQLite;Mode=ReadOnly;Data Source='" + path + "'");
    index = cAdoDBConnect(ro.c_str());
    ASSERT_GE(index, 0) << Utf8(cGetAdoDBErrorDescription(-1));
    EXPECT_EQ(cAdoDBExecute(index, u"insert into t values(1)"), 0);
    EXPECT_EQ(cGetAdoDBErrorNumber(index), 8);  // SQLITE_READONLY
    cAdoDBDisconnect(index);

    const std::u16string missing = U16("Provider=SQLite;Data Source=" + dir.File("no/such/dir/x.db"));
    EXPECT_EQ(cAdoDBConnect(missing.c_str()), -1);
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), 14);  // SQLITE_CANTOPEN
}

}  // namespace
}  // namespace tessorin::testing

namespace tessorin::testing {
namespace {

TEST_F(ExecuteTest, CyrillicDescriptionsReadBackThroughTheLibraryLocale) {
    const std::int32_t index = ConnectMemory();
    EXPECT_EQ(cAdoDBExecute(index, u"insert into таблица values(1)"), 0);
    // Before any cursor open each code-page byte reads as the unit of its value.
    EXPECT_EQ(std::u16string(cGetAdoDBErrorDescription(index)),
              u"no such table: \u00F2\u00E0\u00E1\u00EB\u00E8\u00F6\u00E0");
    const std::int32_t cursor = cAdoDBCursorOpen(index, u"select 1");
    ASSERT_GE(cursor, 0);
    EXPECT_EQ(cAdoDBExecute(index, u"insert into таблица values(1)"), 0);
    EXPECT_EQ(std::u16string(cGetAdoDBErrorDescription(index)), u"no such table: таблица");
}

}  // namespace
}  // namespace tessorin::testing
