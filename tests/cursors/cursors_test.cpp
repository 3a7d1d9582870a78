#include "core/lifecycle.h"
#include "core/state.h"
#include "platform/ado/ado.h"
#include "support/library.h"
#include "support/test_platform.h"

namespace tessorin::testing {
namespace {

using platform::E_FAIL;

class CursorsTest : public LibraryTest {
protected:
    std::int32_t OpenFake(std::int32_t connection) {
        const std::int32_t cursor = cAdoDBCursorOpen(connection, u"select");
        EXPECT_GE(cursor, 0);
        return cursor;
    }
};

TEST_F(CursorsTest, LowestFreeCursorSlotIsTakenFirst) {
    const std::int32_t c = ConnectFake();
    EXPECT_EQ(OpenFake(c), 0);
    EXPECT_EQ(OpenFake(c), 1);
    cAdoDBCursorClose(0);
    EXPECT_EQ(OpenFake(c), 0);
    const core::CursorSlot &slot = core::State().cursorTable[0];
    EXPECT_EQ(slot.firstFetch, 1);
    EXPECT_EQ(slot.fieldCount, 0);
    EXPECT_EQ(slot.connectionIndex, c);
}

TEST_F(CursorsTest, OpenOnNoConnectionTakesNoSlotAndKeepsTheLocale) {
    ConnectFake();
    cAdoDBDisconnect(0);
    for (std::int32_t bad : {-1, 256, 0}) {
        EXPECT_EQ(cAdoDBCursorOpen(bad, u"select"), -1) << bad;
        EXPECT_EQ(cGetAdoDBErrorNumber(-1), -2) << bad;
        EXPECT_EQ(cGetCursorErrorNumber(-1), 0) << bad;
        EXPECT_EQ(Utf8(cGetCursorErrorDescription(-1)), "No errors.") << bad;
    }
    EXPECT_EQ(core::CurrentLocale(), core::TextLocale::Classic);
    EXPECT_EQ(core::State().cursorTable[0].id.Load(), -1);
}

TEST_F(CursorsTest, RejectedOpenShowsOneBoxAndRecordsTheProviderError) {
    const std::int32_t c = ConnectFake();
    Script().standingErrors = {{1, u"stale"}};
    Script().Fail("Connection.OpenRecordset",
                  {platform::DB_E_ERRORSINCOMMAND, 1, {{100, u"near x"}, {200, u"syntax error near x"}}});
    EXPECT_EQ(cAdoDBCursorOpen(c, u"selec x"), -1);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(Utf8(MessageBoxes()[0].text), "IDispatch error #3092");
    EXPECT_EQ(MessageBoxes()[0].caption, std::optional<std::u16string>(u"near x"));
    EXPECT_EQ(cGetAdoDBErrorNumber(c), 200);
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(c)), "syntax error near x");
    EXPECT_EQ(core::CurrentLocale(), core::TextLocale::Russian) << "set even when the open fails";
    EXPECT_EQ(OpenFake(c), 0) << "the failed open freed its slot";
}

TEST_F(CursorsTest, OpenFailureWithoutErrorObjectHasNoCaption) {
    const std::int32_t c = ConnectFake();
    struct Case {
        const char *name;
        bool error_info;
        platform::HRESULT supports;
    } cases[] = {{"no error object", false, platform::S_OK},
                 {"object not vouched for", true, platform::S_FALSE},
                 {"no error support", true, platform::E_NOINTERFACE}};
    for (const Case &k : cases) {
        MessageBoxes().clear();
        Script().supportsErrorInfo = k.supports;
        Script().Fail("Connection.OpenRecordset", {E_FAIL, 0, {{1, u"why"}}, k.error_info});
        EXPECT_EQ(cAdoDBCursorOpen(c, u"q"), -1) << k.name;
        ASSERT_EQ(MessageBoxes().size(), 1u) << k.name;
        EXPECT_EQ(Utf8(MessageBoxes()[0].text),
                  SystemText("Unspecified failure.", "Call failed.", "Unspecified error"))
            << k.name;
        EXPECT_FALSE(MessageBoxes()[0].caption.has_value()) << k.name;
    }
}

TEST_F(CursorsTest, RecordsetCreationFailureIsRecordedBesidesTheBox) {
    const std::int32_t c = ConnectFake();
    platform::SetCreationFault(platform::ObjectClass::Recordset, platform::E_OUTOFMEMORY);
    EXPECT_EQ(cAdoDBCursorOpen(c, u"q"), -1);
    ASSERT_EQ(MessageBoxes().size(), 1u);
    EXPECT_EQ(Utf8(MessageBoxes()[0].text), "Out of memory.");
    EXPECT_EQ(cGetAdoDBErrorNumber(c), platform::E_OUTOFMEMORY);
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(c)), "Out of memory.");
    EXPECT_EQ(core::State().cursorTable[0].id.Load(), -1);
}

TEST_F(CursorsTest, CloseAndRowsOnBadIndices) {
    const std::int32_t c = ConnectFake();
    const std::int32_t cursor = OpenFake(c);
    cAdoDBCursorClose(cursor);
    for (std::int32_t bad : {-1, 1024, cursor, 77}) {
        cAdoDBCursorClose(bad);
        EXPECT_EQ(cGetCursorErrorNumber(-1), -5) << bad;
        EXPECT_EQ(Utf8(cGetCursorErrorDescription(-1)), "Wrong CURSOR identifier.") << bad;
        EXPECT_EQ(cAdoDBCursorRows(bad), 0) << bad;
        EXPECT_EQ(cGetCursorErrorNumber(-1), -5) << bad;
        EXPECT_EQ(cAdoDBCursorFetchRow(bad), 0) << bad;
        EXPECT_EQ(cGetCursorErrorNumber(-1), -5) << bad;
    }
}

TEST_F(CursorsTest, RowsReportsWhatTheRecordsetSaysOrItsFailure) {
    const std::int32_t c = ConnectFake();
    Script().recordCount = -1;
    const std::int32_t cursor = OpenFake(c);
    EXPECT_EQ(cAdoDBCursorRows(cursor), -1);
    Script().Fail("Recordset.RecordCount", {platform::Status(0x800A0CB3), 0, {}});
    EXPECT_EQ(cAdoDBCursorRows(cursor), 0);
    EXPECT_EQ(cGetCursorErrorNumber(cursor), static_cast<std::int32_t>(0x800A0CB3));
    EXPECT_EQ(Utf8(cGetCursorErrorDescription(cursor)), "Unknown error 0x800A0CB3");
}

TEST_F(CursorsTest, CloseOfARecordsetNotExactlyOpenFreesTheCursorWithoutClosingIt) {
    const std::int32_t c = ConnectFake();
    Script().recordsetState = 9;
    const std::int32_t cursor = OpenFake(c);
    cAdoDBCursorClose(cursor);
    EXPECT_EQ(core::State().cursorTable[cursor].id.Load(), -1);
    EXPECT_EQ(cGetCursorErrorNumber(cursor), 0) << "the free slot answers with the library-wide record";
    EXPECT_EQ(cGetCursorErrorNumber(-1), 0);
    EXPECT_EQ(Script().CallCount("Recordset.Close"), 0);
    cAdoDBCursorClose(cursor);
    EXPECT_EQ(cGetCursorErrorNumber(-1), -5);
}

TEST_F(CursorsTest, CursorsOnStatementsWithoutColumnsDoNotUseUpTheTable) {
    const std::int32_t c = ConnectMemory();
    for (int i = 0; i < core::kCursorSlots + 8; ++i) {
        const std::int32_t cursor = cAdoDBCursorOpen(c, u"PRAGMA foreign_keys = ON");
        ASSERT_EQ(cursor, 0) << "round " << i << ": " << Utf8(cGetAdoDBErrorDescription(c));
        EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 0);
        cAdoDBCursorClose(cursor);
    }
}

TEST_F(CursorsTest, FailingCloseKeepsTheCursorAndSaysWhy) {
    const std::int32_t c = ConnectFake();
    const std::int32_t cursor = OpenFake(c);
    Script().Fail("Recordset.Close", {E_FAIL, 1, {{13, u"cannot close"}}});
    cAdoDBCursorClose(cursor);
    EXPECT_EQ(core::State().cursorTable[cursor].id.Load(), cursor);
    EXPECT_EQ(cGetCursorErrorNumber(cursor), 13);
    cAdoDBCursorClose(cursor);
    EXPECT_EQ(core::State().cursorTable[cursor].id.Load(), -1);
}

TEST_F(CursorsTest, FetchWalksRowsAndReportsTheEnd) {
    const std::int32_t c = ConnectFake();
    Script().rows = {{I4(1), Text(u"a")}, {I4(2), Text(u"b")}, {I4(3), Text(u"c")}};
    const std::int32_t cursor = OpenFake(c);
    for (const char *expected : {"1", "2", "3"}) {
        ASSERT_EQ(cAdoDBCursorFetchRow(cursor), 1);
        EXPECT_EQ(cGetCursorErrorNumber(cursor), 0);
        EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 0)), expected);
        EXPECT_EQ(core::State().cursorTable[cursor].fieldCount, 2);
    }
    EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 0);
    EXPECT_EQ(cGetCursorErrorNumber(cursor), 6);
    EXPECT_EQ(Utf8(cGetCursorErrorDescription(cursor)), "Last record reached.");
    EXPECT_EQ(Script().CallCount("Recordset.MoveFirst"), 1);
    EXPECT_EQ(Script().CallCount("Fields.Count"), 1) << "the field count is read once";
}

TEST_F(CursorsTest, OnlyVariantTrueEndsTheRows) {
    const std::int32_t c = ConnectFake();
    Script().rows = {{I4(1)}};
    Script().eofAnswers = {1, 0x7FFF, platform::VARIANT_TRUE};
    const std::int32_t cursor = OpenFake(c);
    EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 1);
    EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 1) << "EOF 1 is not the end";
    EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 1) << "EOF 0x7FFF is not the end";
    EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 0);
}

TEST_F(CursorsTest, FailedFirstFetchGoesOnWithMoveNext) {
    const std::int32_t c = ConnectFake();
    Script().rows = {{I4(1)}, {I4(2)}};
    Script().Fail("Recordset.MoveFirst", {platform::ADO_E_NO_CURRENT_RECORD, 0, {{21, u"no row"}}});
    const std::int32_t cursor = OpenFake(c);
    EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 0);
    EXPECT_EQ(cGetCursorErrorNumber(cursor), 21);
    EXPECT_EQ(Utf8(cGetCursorErrorDescription(cursor)), "no row");
    EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 0)), "");
    EXPECT_EQ(cGetCursorErrorNumber(-1), -4) << "field count 0 rejects every field";
    EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 1);
    EXPECT_EQ(Script().CallCount("Recordset.MoveFirst"), 1);
    EXPECT_EQ(Script().CallCount("Recordset.MoveNext"), 1);
}

TEST_F(CursorsTest, FetchAfterItsConnectionWasClosedFailsQuietly) {
    const std::int32_t c = ConnectFake();
    Script().rows = {{I4(1)}, {I4(2)}};
    const std::int32_t cursor = OpenFake(c);
    ASSERT_EQ(cAdoDBCursorFetchRow(cursor), 1);
    cAdoDBDisconnect(c);
    Script().Fail("Recordset.MoveNext", {E_FAIL, 0, {}});
    EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 0);
    EXPECT_EQ(cGetCursorErrorNumber(cursor), E_FAIL);
}

TEST_F(CursorsTest, UnloadClosesConnectionsBeforeCursors) {
    const std::int32_t p = ConnectFake();
    Script().recordsetsCloseWithConnection = true;
    OpenFake(p);  // R, closed by closing P
    Script().recordsetsCloseWithConnection = false;
    const std::int32_t q = ConnectFake();
    OpenFake(q);  // stays open: closed at unload
    core::LibraryUnload();
    EXPECT_EQ(Script().CallCount("Connection.Close"), 2);
    EXPECT_EQ(Script().CallCount("Recordset.Close"), 1) << "only the cursor still open";
    const auto &calls = Script().calls;
    std::size_t last_connection_close = 0, first_recordset_state = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "Connection.Close") last_connection_close = i;
        if (calls[i] == "Recordset.State" && first_recordset_state == calls.size()) first_recordset_state = i;
    }
    EXPECT_LT(last_connection_close, first_recordset_state);
    core::LibraryLoad();
}

}  // namespace
}  // namespace tessorin::testing
