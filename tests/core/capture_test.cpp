// How a provider's error list reaches a record: which entry, which of its
// parts first, what a list that cannot be read leaves, and what comes from
// earlier calls.
#include "core/state.h"
#include "support/library.h"

namespace tessorin::testing {
namespace {

using platform::E_FAIL;

class CaptureTest : public LibraryTest {
protected:
    const std::vector<FakeError> three_ = {{11, u"first"}, {22, u"second"}, {33, u"third"}};
};

TEST_F(CaptureTest, TheLastEntryWinsAndItsPartsComeInTheirOrder) {
    // The second entry's number cannot be read: a connection's record has
    // its description by then, a cursor's record not yet.
    const struct {
        const char *name;
        bool cursor;
        int failingNumberRead;  // 0: none
        std::int32_t number;
        const char *text;
    } cases[] = {
        {"connection, whole list", false, 0, 33, "third"},
        {"cursor, whole list", true, 0, 33, "third"},
        {"connection, description before number", false, 2, 11, "second"},
        {"cursor, number before description", true, 2, 11, "first"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ResetScript();
        InstallFakeProvider();
        Script().rows = {{I4(1)}};
        const std::int32_t c = ConnectFake();
        const std::int32_t cursor = cAdoDBCursorOpen(c, u"select");
        ASSERT_GE(cursor, 0);
        if (k.failingNumberRead) Script().Fail("Error.NativeError", {E_FAIL, k.failingNumberRead, {}});
        std::int32_t number = 0;
        std::string text;
        if (k.cursor) {
            Script().Fail("Recordset.MoveFirst", {E_FAIL, 0, three_});
            EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 0);
            number = cGetCursorErrorNumber(cursor);
            text = Utf8(cGetCursorErrorDescription(cursor));
        } else {
            Script().Fail("Connection.Execute", {E_FAIL, 0, three_});
            EXPECT_EQ(cAdoDBExecute(c, u"x"), 0);
            number = cGetAdoDBErrorNumber(c);
            text = Utf8(cGetAdoDBErrorDescription(c));
        }
        EXPECT_EQ(number, k.number);
        EXPECT_EQ(text, k.text);
        cAdoDBCursorClose(cursor);
        cAdoDBDisconnect(c);
    }
}

TEST_F(CaptureTest, AnEntryNumberedZeroKeepsItsFailuresStatus) {
    const std::int32_t c = ConnectFake();
    Script().Fail("Connection.Execute",
                  {platform::Status(0x80040E14), 0, {{0, u"[Driver Manager] no driver"}}});
    EXPECT_EQ(cAdoDBExecute(c, u"x"), 0);
    EXPECT_EQ(cGetAdoDBErrorNumber(c), static_cast<std::int32_t>(0x80040E14));
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(c)), "[Driver Manager] no driver");
}

TEST_F(CaptureTest, AFailureThatLeavesNothingToCaptureRecordsItsOwnStatus) {
    // Every export that captures, with an empty list or one that cannot be read.
    const struct {
        const char *name;
        const char *listFault;  // nullptr: the list is empty
    } lists[] = {{"empty list", nullptr}, {"unreadable list", "Errors.Count"}};
    for (const auto &list : lists) {
        SCOPED_TRACE(list.name);
        ResetScript();
        InstallFakeProvider();
        Script().rows = {{I4(1)}};
        const std::int32_t c = ConnectFake();
        const std::int32_t cursor = cAdoDBCursorOpen(c, u"select");
        ASSERT_GE(cursor, 0);
        const FakeFault bare{platform::Status(0x80040E37), 0, {}, false};
        if (list.listFault) Script().Fail(list.listFault, {E_FAIL, 0, {}, false});

        Script().Fail("Connection.Execute", bare);
        EXPECT_EQ(cAdoDBExecute(c, u"x"), 0);
        EXPECT_EQ(cGetAdoDBErrorNumber(c), static_cast<std::int32_t>(0x80040E37)) << "execute";

        Script().Fail("Connection.OpenRecordset", bare);
        EXPECT_EQ(cAdoDBCursorOpen(c, u"select"), -1);
        EXPECT_EQ(cGetAdoDBErrorNumber(c), static_cast<std::int32_t>(0x80040E37)) << "open";

        Script().Fail("Recordset.MoveFirst", bare);
        EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 0);
        EXPECT_EQ(cGetCursorErrorNumber(cursor), static_cast<std::int32_t>(0x80040E37)) << "fetch";
        EXPECT_EQ(Utf8(cGetCursorErrorDescription(cursor)), "IDispatch error #3127") << "fetch";

        Script().Fail("Connection.Open", bare);
        EXPECT_EQ(cAdoDBConnect(u"Provider=Fake"), -1);
        EXPECT_EQ(cGetAdoDBErrorNumber(-1), static_cast<std::int32_t>(0x80040E37)) << "connect";
        Script().faults.clear();
        cAdoDBCursorClose(cursor);
        cAdoDBDisconnect(c);
    }
}

TEST_F(CaptureTest, AnOpenClearsTheConnectionsListBeforeItRuns) {
    // An earlier call's warning still stands in the list when the open fails
    // without an error of its own.
    Script().standingErrors = {{3, u"old warning"}};
    const std::int32_t c = ConnectFake();
    Script().standingErrors.clear();
    Script().Fail("Connection.OpenRecordset", {platform::Status(0x80040E37), 0, {}, false});
    EXPECT_EQ(cAdoDBCursorOpen(c, u"select"), -1);
    EXPECT_EQ(cGetAdoDBErrorNumber(c), static_cast<std::int32_t>(0x80040E37))
        << Utf8(cGetAdoDBErrorDescription(c));
    const std::vector<std::string> &calls = Script().calls;
    const auto clear = std::find(calls.begin(), calls.end(), "Errors.Clear");
    const auto open = std::find(calls.begin(), calls.end(), "Connection.OpenRecordset");
    EXPECT_LT(clear, open);
}

TEST_F(CaptureTest, AListThatCouldNotBeClearedIsNotCaptured) {
    // What it holds belongs to an earlier call and never explains this one.
    for (const bool cursor : {false, true}) {
        SCOPED_TRACE(cursor ? "open" : "execute");
        ResetScript();
        InstallFakeProvider();
        Script().standingErrors = {{3, u"old warning"}};
        const std::int32_t c = ConnectFake();
        Script().Fail("Errors.Clear", {platform::Status(0x80040E37), 0, {}, false});
        if (cursor)
            EXPECT_EQ(cAdoDBCursorOpen(c, u"select"), -1);
        else
            EXPECT_EQ(cAdoDBExecute(c, u"x"), 0);
        EXPECT_EQ(cGetAdoDBErrorNumber(c), static_cast<std::int32_t>(0x80040E37))
            << Utf8(cGetAdoDBErrorDescription(c));
        cAdoDBDisconnect(c);
    }
}

}  // namespace
}  // namespace tessorin::testing
