#include <locale.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/lifecycle.h"
#include "core/state.h"
#include "core/text_writer.h"
#include "platform/com/com_error.h"
#include "platform/com/startup.h"
#include "support/library.h"
#include "support/test_platform.h"

namespace tessorin::testing {
namespace {

using core::State;
using core::TextLocale;

class ErrorsTest : public LibraryTest {};

TEST_F(ErrorsTest, FreshLibraryHasNoErrorsAndNoConnections) {
    EXPECT_EQ(cAdoDBFirstConnection(), -1);
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), 0);
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(-1)), "No errors.");
    EXPECT_EQ(cGetCursorErrorNumber(-1), 0);
    EXPECT_EQ(Utf8(cGetCursorErrorDescription(-1)), "");
}

TEST_F(ErrorsTest, GettersAnswerFreeAndOutOfRangeSlotsWithTheLibraryWideRecord) {
    const std::int32_t used = ConnectFake();
    State().globalConnectionError.number = 77;
    State().connectionTable[used].error.number = 5;
    State().connectionTable[200].error.number = 9;  // a free slot's stale record
    State().globalCursorError.number = 88;
    State().cursorTable[300].id.Store(300);
    State().cursorTable[300].error.number = 3;
    State().cursorTable[12].error.number = 4;  // free
    struct Case {
        const char *name;
        std::int32_t index;
        std::int32_t expected;
        bool cursor;
    } cases[] = {
        {"connection -1", -1, 77, false},      {"connection 256", 256, 77, false},
        {"connection -9", -9, 77, false},      {"free connection slot", 200, 77, false},
        {"connection in use", used, 5, false}, {"cursor 1024", 1024, 88, true},
        {"free cursor slot", 12, 88, true},    {"cursor in use at 300", 300, 3, true},
    };
    for (const Case &c : cases) {
        const std::int32_t got = c.cursor ? cGetCursorErrorNumber(c.index) : cGetAdoDBErrorNumber(c.index);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    State().cursorTable[300].id.Store(-1);
}

TEST_F(ErrorsTest, ComErrorMessageTexts) {
    using platform::ComError;
    using platform::Status;
    // The library's own text, and Wine's and Windows' where their message tables have one.
    struct Case {
        std::uint32_t status;
        const char *text;
        const char *wine;
        const char *windows;
    } cases[] = {
        {0x80040201, "IDispatch error #1", nullptr, nullptr},
        {0x80040E14, "IDispatch error #3092", nullptr, nullptr},
        {0x8004FFFF, "IDispatch error #65023", nullptr, nullptr},
        {0x80040200, "Unknown error 0x80040200", nullptr, nullptr},
        {0x800A0BCD, "Unknown error 0x800A0BCD", nullptr, nullptr},
        {0x80004005, "Unspecified failure.", "Call failed.", "Unspecified error"},
        {0x80004003, "Invalid pointer.", nullptr, "Invalid pointer"},
        {0x8007000E, "Out of memory.", nullptr,
         "Not enough memory resources are available to complete this operation."},
    };
    for (const Case &c : cases) {
        const std::string text = SystemText(c.text, c.wine, c.windows);
        ComError error(Status(c.status));
        EXPECT_EQ(Utf8(error.ErrorMessage()), text) << std::hex << c.status;
        // The copy must not lean on the original's text, which goes with it.
        auto original = std::make_unique<ComError>(Status(c.status));
        original->ErrorMessage();
        const ComError copy(*original);
        original.reset();
        EXPECT_EQ(Utf8(copy.ErrorMessage()), text) << std::hex << c.status;
    }
}

TEST_F(ErrorsTest, TextWriterCutsAtCapacity) {
    char16_t buffer[8];
    buffer[7] = u'#';
    core::TextWriter(buffer, 7).Text(u"abcdefghij");
    EXPECT_EQ(Utf8(buffer), "abcdef");
    EXPECT_EQ(buffer[7], u'#');
    core::TextWriter(buffer, 1).Text(u"abc");
    EXPECT_EQ(Utf8(buffer), "");
    core::TextWriter(buffer, 8).Text(static_cast<const char16_t *>(nullptr));
    EXPECT_EQ(Utf8(buffer), "(null)");
}

TEST_F(ErrorsTest, TextWriterCutsBeforeASurrogatePairNeverInsideIt) {
    const std::u16string pair = u"\U0001F600";
    const std::u16string lone_high(1, char16_t(0xD83D));
    const std::u16string lone_low(1, char16_t(0xDE00));
    struct Case {
        const char *name;
        std::size_t capacity;
        std::function<void(core::TextWriter &)> write;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a pair with room", 3, [&](core::TextWriter &out) { out.Text(pair); }, pair},
        {"a pair with room for one unit", 2, [&](core::TextWriter &out) { out.Text(pair); }, u""},
        {"a pair where only the NUL fits", 1, [&](core::TextWriter &out) { out.Text(pair); }, u""},
        {"a pair after a unit", 3, [&](core::TextWriter &out) { out.Text(u"a" + pair); }, u"a"},
        {"pairs before the cut come whole", 6, [&](core::TextWriter &out) { out.Text(pair + pair + pair); },
         pair + pair},
        {"through the NUL-terminated form", 3,
         [&](core::TextWriter &out) { out.Text((u"a" + pair + u"b").c_str()); }, u"a"},
        {"nothing after the cut", 3,
         [&](core::TextWriter &out) {
             out.Text(u"a" + pair).Text(u"b").Int(7);
             out.Narrow("c");
         },
         u"a"},
        {"the text's own lone high surrogate", 3,
         [&](core::TextWriter &out) { out.Text(u"a" + lone_high + u"b"); }, u"a" + lone_high},
        {"the text's own lone low surrogate", 3, [&](core::TextWriter &out) { out.Text(lone_low + u"bc"); },
         lone_low + u"b"},
    };
    for (const Case &c : cases) {
        char16_t buffer[8];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        core::TextWriter out(buffer, c.capacity);
        c.write(out);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.name;
        EXPECT_EQ(out.Length(), c.expected.size()) << c.name;
        EXPECT_EQ(buffer[c.capacity], u'#') << c.name;
    }
}

TEST_F(ErrorsTest, AnErrorRecordCutAtAPairEndsBeforeIt) {
    // Units 1022 and 1023 are the pair; the record holds 1023 and the NUL.
    const std::u16string text = std::u16string(1022, u'e') + u"\U0001F600" + u"tail";
    core::ErrorRecord record{};
    core::TextWriter(record.text, core::kErrorTextUnits).Text(text.c_str());
    EXPECT_EQ(std::u16string(record.text), std::u16string(1022, u'e'));
}

TEST_F(ErrorsTest, NarrowRoundTripFollowsTheLibraryLocale) {
    // "Ошибка №1" in UTF-16, through code page 1251 and back.
    const std::u16string cyrillic = U16("Ошибка №1 €");
    core::ErrorRecord record{};
    platform::ScopedBstr text(platform::SysAllocString(cyrillic.c_str()));

    core::WriteProviderDescription(record, text.Get());
    // Before the library selects its Russian locale each code-page byte reads
    // back as the unit of the same value.
    const std::u16string expected_classic = u"\u00CE\u00F8\u00E8\u00E1\u00EA\u00E0 \u00B91 \u0088";
    EXPECT_EQ(std::u16string(record.text), expected_classic);

    SetLocale(TextLocale::Russian);
    core::WriteProviderDescription(record, text.Get());
    EXPECT_EQ(std::u16string(record.text), cyrillic);

    const std::u16string unmappable = U16("日本 ok");
    platform::ScopedBstr other(platform::SysAllocString(unmappable.c_str()));
    core::WriteProviderDescription(record, other.Get());
    EXPECT_EQ(Utf8(record.text), "?? ok");

    core::WriteProviderDescription(record, nullptr);
    EXPECT_EQ(Utf8(record.text), "(null)");
}

TEST_F(ErrorsTest, FixedUsesTheLibrarySeparatorOnly) {
    char16_t buffer[64];
    core::TextWriter(buffer, 64).Fixed(2.5);
    EXPECT_EQ(Utf8(buffer), "2.500000");
    SetLocale(TextLocale::Russian);
    core::TextWriter(buffer, 64).Fixed(-1.25);
    EXPECT_EQ(Utf8(buffer), "-1,250000");
}

TEST_F(ErrorsTest, ACursorOpenLeavesTheHostsLocaleAlone) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const std::int32_t c = ConnectMemory();
    const std::int32_t cursor = cAdoDBCursorOpen(c, u"select 2.5");
    ASSERT_GE(cursor, 0);
    ASSERT_TRUE(cAdoDBCursorFetchRow(cursor));
    EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 0)), "2,500000");
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
#ifdef _WIN32
    EXPECT_EQ(_configthreadlocale(0), _DISABLE_PER_THREAD_LOCALE) << "the thread's locale is the process's";
#else
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE)
        << "the thread's locale is the process's";
#endif
}

TEST_F(ErrorsTest, InitializationFailureBlocksConnectUntilTheRecordIsOverwritten) {
    core::LibraryUnload();
    platform::SetStartupFault(platform::E_FAIL);
    core::LibraryLoad();
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), -1);
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(-1)), "Initialization error.");

    EXPECT_EQ(cAdoDBConnect(u"Provider=Fake"), -1);
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), -1);
    EXPECT_EQ(Script().CallCount("Connection.Open"), 0);

    cAdoDBDisconnect(-1);
    EXPECT_EQ(cGetAdoDBErrorNumber(-1), -2);
    EXPECT_EQ(Utf8(cGetAdoDBErrorDescription(-1)), "No connection to the database.");
    EXPECT_EQ(cAdoDBConnect(u"Provider=Fake"), 0);
}

}  // namespace
}  // namespace tessorin::testing
