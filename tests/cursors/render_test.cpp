#include <cmath>
#include <limits>

#include "core/state.h"
#include "support/library.h"

namespace tessorin::testing {
namespace {

class RenderTest : public LibraryTest {
protected:
    // A one-row cursor holding `values`, fetched and ready to read.
    std::int32_t CursorOver(std::vector<FakeValue> values) {
        Script().rows = {std::move(values)};
        const std::int32_t cursor = cAdoDBCursorOpen(ConnectFake(), u"select");
        EXPECT_GE(cursor, 0);
        EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 1);
        return cursor;
    }
};

TEST_F(RenderTest, EveryTypeCode) {
    struct Case {
        const char *name;
        FakeValue value;
        std::u16string expected;
    };
    const Case cases[] = {
        {"I2 -1", I2(-1), u"-1"},
        {"I2 max", I2(32767), u"32767"},
        {"I4 min", I4(-2147483647 - 1), u"-2147483648"},
        {"R8 0.5 after an open", R8(0.5), u"0,500000"},
        {"R8 no grouping", R8(1234567.125), u"1234567,125000"},
        {"R4", R4(2.5f), u"2,500000"},
        {"CY", Cy(123456), u"12,345600"},
        {"DECIMAL", Decimal(314159, 5, true), u"-3,141590"},
        {"R8 infinity", R8(std::numeric_limits<double>::infinity()), u"inf"},
        {"R8 minus infinity", R8(-std::numeric_limits<double>::infinity()), u"-inf"},
        {"R8 not a number", R8(std::numeric_limits<double>::quiet_NaN()), u"nan"},
        {"DATE", Date(42070.58691), u"2015.03.07 14:05:09"},
        {"DATE midnight", Date(42070.0), u"2015.03.07 00:00:00"},
        {"DATE half second rounds up", Date(0.5 / 86400.0), u"1899.12.30 00:00:01"},
        {"DATE before the epoch", Date(-1.25), u"1899.12.29 06:00:00"},
        {"DATE first day", Date(-657434.0), u"0100.01.01 00:00:00"},
        {"BSTR", Text(u"Привет"), u"Привет"},
        {"BSTR empty", Text(u""), u""},
        {"BSTR null", NullText(), u"(null)"},
        {"BSTR cut at NUL", Text(std::u16string(u"ab\0cd", 5)), u"ab"},
        {"BSTR 2000", Text(std::u16string(2000, u'z')), std::u16string(1023, u'z')},
        {"BSTR 2000, a pair across the cut",
         Text(std::u16string(1022, u'z') + u"\U0001F600" + std::u16string(976, u'z')),
         std::u16string(1022, u'z')},
        {"BSTR 2000, a pair just inside",
         Text(std::u16string(1021, u'z') + u"\U0001F600" + std::u16string(977, u'z')),
         std::u16string(1021, u'z') + u"\U0001F600"},
        {"BSTR 2000, its own lone high surrogate at the cut",
         Text(std::u16string(1022, u'z') + char16_t(0xD83D) + std::u16string(977, u'z')),
         std::u16string(1022, u'z') + char16_t(0xD83D)},
        {"BOOL true", Bool(true), u"1"},
        {"BOOL false", Bool(false), u"0"},
        {"UI1", OfType(17), u"Unknown type: 17"},
        {"byte array", Bytes({1, 2}), u"Unknown type: 8209"},
        {"by reference", OfType(0x4000 | 3), u"Unknown type: 16387"},
    };
    // The fake's own Field objects, and the snapshot the providers hold their rows in, whose reads
    // take another way: both must read the same.
    for (const bool snapshot : {false, true}) {
        for (const Case &c : cases) {
            ResetScript();
            Script().snapshotRows = snapshot;
            InstallFakeProvider();
            const std::int32_t cursor = CursorOver({c.value});
            const char16_t *text = cAdoDBGetRowField(cursor, 0);
            EXPECT_EQ(std::u16string(text), c.expected) << c.name << (snapshot ? ", snapshot" : "");
            EXPECT_EQ(text, core::State().cursorTable[cursor].valueText) << c.name;
            EXPECT_EQ(cGetCursorErrorNumber(cursor), 0) << c.name;
            cAdoDBCursorClose(cursor);
        }
    }
}

// The OLE date `seconds` into `day`: the time of day counts forward from
// midnight whatever the day's sign, as a provider joins the two.
double At(double day, double seconds) {
    const double fraction = seconds / 86400.0;
    return std::signbit(day) ? day - fraction : day + fraction;
}

TEST_F(RenderTest, HalfASecondRoundsUpAcrossTheCalendar) {
    struct Case {
        const char *name;
        double date;
        std::u16string expected;
    };
    const Case cases[] = {
        // Stored as 50709.49999995 seconds into the day.
        {"2015, the half below in the double", At(42070, 50709.5), u"2015.03.07 14:05:10"},
        {"2015, a millisecond short", At(42070, 50709.499), u"2015.03.07 14:05:09"},
        // Rounded to milliseconds first, these would round up twice.
        {"2015, half a millisecond short", At(42070, 50709.4995), u"2015.03.07 14:05:09"},
        {"2015, a tenth of a millisecond short", At(42070, 50709.4999), u"2015.03.07 14:05:09"},
        {"9999, a tenth of a millisecond short", At(2958465, 50709.4999), u"9999.12.31 14:05:09"},
        {"9999, the half below in the double", At(2958465, 50709.5), u"9999.12.31 14:05:10"},
        {"into the next month", At(42063, 86399.5), u"2015.03.01 00:00:00"},
        {"into the next year", At(42369, 86399.5), u"2016.01.01 00:00:00"},
        {"the first day of year 100", At(-657434, 0.5), u"0100.01.01 00:00:01"},
        {"the first day of year 100, into the second", At(-657434, 86399.5), u"0100.01.02 00:00:00"},
        {"the epoch, counted from below zero", At(-0.0, 0.5), u"1899.12.30 00:00:01"},
        {"the epoch from below zero, into the next day", At(-0.0, 86399.5), u"1899.12.31 00:00:00"},
        {"the day before the epoch", At(-1, 0.5), u"1899.12.29 00:00:01"},
        {"the day before the epoch, into the epoch", At(-1, 86399.5), u"1899.12.30 00:00:00"},
        {"the epoch's first day after", At(1, 86399.5), u"1900.01.01 00:00:00"},
        {"the last day, its last second but one", At(2958465, 86398.5), u"9999.12.31 23:59:59"},
        // The next second is outside the calendar: the value reads as its last.
        {"the last day, its last second", At(2958465, 86399.5), u"9999.12.31 23:59:59"},
    };
    for (const bool snapshot : {false, true}) {
        for (const Case &c : cases) {
            ResetScript();
            Script().snapshotRows = snapshot;
            InstallFakeProvider();
            const std::int32_t cursor = CursorOver({Date(c.date)});
            EXPECT_EQ(std::u16string(cAdoDBGetRowField(cursor, 0)), c.expected)
                << c.name << (snapshot ? ", snapshot" : "");
            EXPECT_EQ(cGetCursorErrorNumber(cursor), 0) << c.name;
            cAdoDBCursorClose(cursor);
        }
    }
}

TEST_F(RenderTest, NullAndEmptyGiveTheSharedEmptyTextAndKeepTheValueText) {
    for (const bool snapshot : {false, true}) {
        Script().snapshotRows = snapshot;
        const std::int32_t cursor = CursorOver({Text(u"abc"), Null(), Empty()});
        EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 0)), "abc");
        for (std::int32_t field : {1, 2}) {
            const char16_t *text = cAdoDBGetRowField(cursor, field);
            EXPECT_EQ(text, core::State().emptyText) << field << snapshot;
            EXPECT_EQ(Utf8(core::State().cursorTable[cursor].valueText), "abc") << field << snapshot;
            EXPECT_EQ(cGetCursorErrorNumber(cursor), 0) << field << snapshot;
        }
        cAdoDBCursorClose(cursor);
    }
}

TEST_F(RenderTest, RejectedArgumentsGoToTheLibraryWideRecord) {
    const std::int32_t cursor = CursorOver({I4(1), I4(2)});
    struct Case {
        const char *name;
        std::int32_t cursor;
        std::int32_t field;
        std::int32_t error;
    } cases[] = {
        {"cursor -1", -1, 0, -5}, {"cursor -2", -2, 0, -5},     {"cursor 1024", 1024, 0, -5},
        {"free slot", 5, 0, -5},  {"field -1", cursor, -1, -4}, {"field = count", cursor, 2, -4},
    };
    core::State().cursorTable[5].valueText[0] = u'x';
    for (const Case &c : cases) {
        EXPECT_EQ(cAdoDBGetRowField(c.cursor, c.field), core::State().emptyText) << c.name;
        EXPECT_EQ(cGetCursorErrorNumber(-1), c.error) << c.name;
        if (c.cursor == cursor) {
            EXPECT_EQ(Utf8(cGetCursorErrorDescription(cursor)), "No errors.") << c.name;
        }
    }
    EXPECT_EQ(core::State().cursorTable[5].valueText[0], 0) << "a free slot's value text is emptied";
}

TEST_F(RenderTest, UnfetchedCursorRejectsEveryField) {
    Script().rows = {{I4(1)}};
    const std::int32_t cursor = cAdoDBCursorOpen(ConnectFake(), u"select");
    EXPECT_EQ(cAdoDBGetRowField(cursor, 0), core::State().emptyText);
    EXPECT_EQ(cGetCursorErrorNumber(-1), -4);
    EXPECT_EQ(Script().CallCount("Recordset.Fields"), 0);
}

TEST_F(RenderTest, FailuresWhileReadingGiveEmptyTextAndAReason) {
    struct Case {
        const char *name;
        const char *operation;
        FakeValue value;
        std::int32_t error;
    };
    const Case cases[] = {
        {"Fields fails", "Recordset.Fields", I4(1), platform::E_FAIL},
        {"Item fails", "Fields.Item", I4(1), platform::E_FAIL},
        {"Value fails", "Field.Value", I4(1), platform::E_FAIL},
        {"decimal scale out of range", "", Decimal(1, 40, false), platform::DISP_E_TYPEMISMATCH},
        {"date beyond year 9999", "", Date(2958466.0), platform::DISP_E_OVERFLOW},
    };
    // A value no text is true of fails alike where the snapshot holds it.
    for (const bool snapshot : {false, true}) {
        for (const Case &c : cases) {
            if (snapshot && *c.operation) continue;
            ResetScript();
            Script().snapshotRows = snapshot;
            InstallFakeProvider();
            const std::int32_t cursor = CursorOver({c.value});
            if (*c.operation) Script().Fail(c.operation, {platform::E_FAIL, 0, {}});
            EXPECT_EQ(cAdoDBGetRowField(cursor, 0), core::State().emptyText) << c.name;
            EXPECT_EQ(cGetCursorErrorNumber(cursor), c.error) << c.name << (snapshot ? ", snapshot" : "");
            Script().faults.clear();
            cAdoDBCursorClose(cursor);
        }
    }
}

TEST_F(RenderTest, TheFieldIndexIsAnI4AndTheHostLocaleIsUntouched) {
    const std::int32_t cursor = CursorOver({R8(2.5)});
    EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 0)), "2,500000");
    EXPECT_EQ(Script().CallCount("Fields.Item(VT_I4)"), 1);
    char host[16];
    std::snprintf(host, sizeof host, "%.1f", 2.5);
    EXPECT_STREQ(host, "2.5");
}

TEST_F(RenderTest, SqliteValuesAsTheSnapshotLendsThem) {
    struct Case {
        const char *name;
        const char16_t *query;
        std::u16string expected;
    };
    const Case cases[] = {
        {"just past int32", u"select 2147483648", u"2147483648"},
        {"smallest int64", u"select -9223372036854775807 - 1", u"-9223372036854775808"},
        {"real after an open", u"select 2.5", u"2,500000"},
        {"text cut at its NUL", u"select 'a' || char(0) || 'b'", u"a"},
        {"beyond the BMP", u"select 'h' || char(233, 128512)", u"h\u00e9\U0001F600"},
        {"empty text", u"select ''", u""},
        {"text longer than the value text", u"select printf('%.3000c', 'w')", std::u16string(1023, u'w')},
        // Ill-formed UTF-8 in the database reads as U+FFFD, as FromUtf8 reads it.
        {"a stray continuation byte", u"select cast(x'c3a9a9' as text)", u"\u00e9\uFFFD"},
        {"a cut sequence", u"select cast(x'41e282' as text)", u"A\uFFFD\uFFFD"},
        {"a noncharacter is kept", u"select cast(x'efbfbe' as text)", u"\uFFFE"},
        {"date text of no declared type", u"select '2024-02-29 13:45:30'", u"2024-02-29 13:45:30"},
        {"blob", u"select x'0102'", u"Unknown type: 8209"},
    };
    const std::int32_t connection = ConnectMemory();
    for (const Case &c : cases) {
        const std::int32_t cursor = cAdoDBCursorOpen(connection, c.query);
        ASSERT_GE(cursor, 0) << c.name << ": " << Utf8(cGetAdoDBErrorDescription(connection));
        ASSERT_EQ(cAdoDBCursorFetchRow(cursor), 1) << c.name;
        EXPECT_EQ(std::u16string(cAdoDBGetRowField(cursor, 0)), c.expected) << c.name;
        EXPECT_EQ(cGetCursorErrorNumber(cursor), 0) << c.name;
        cAdoDBCursorClose(cursor);
    }
    cAdoDBDisconnect(connection);
}

TEST_F(RenderTest, SqliteRowsReadInAnyOrderAcrossTheWholeWalk) {
    const std::int32_t connection = ConnectMemory();
    ASSERT_EQ(cAdoDBExecute(connection, u"create table t(i integer, s text, d date, b boolean)"), 1);
    ASSERT_EQ(cAdoDBExecute(connection,
                            u"insert into t with recursive c(x) as (select 1 union all select x + 1 from c "
                            u"where x < 5000) select x, substr(printf('%.40c', 'z'), 1, x % 40) || x, "
                            u"date('2000-01-01', '+' || x || ' days'), x % 2 from c"),
              1)
        << Utf8(cGetAdoDBErrorDescription(connection));
    const std::int32_t cursor = cAdoDBCursorOpen(
        connection, u"select i, s, i * 10000000000, d, b, i * 10000000000 from t order by i");
    ASSERT_GE(cursor, 0) << Utf8(cGetAdoDBErrorDescription(connection));
    for (long x = 1; x <= 5000; ++x) {
        ASSERT_EQ(cAdoDBCursorFetchRow(cursor), 1) << x;
        // Backwards, and the wide integers twice: each field lends its own value.
        EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 5)), std::to_string(x * 10000000000ll)) << x;
        EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 4)), x % 2 ? "1" : "0") << x;
        EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 2)), std::to_string(x * 10000000000ll)) << x;
        EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 1)),
                  std::string(static_cast<std::size_t>(x % 40), 'z') + std::to_string(x))
            << x;
        EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 0)), std::to_string(x)) << x;
        EXPECT_EQ(Utf8(cAdoDBGetRowField(cursor, 5)), std::to_string(x * 10000000000ll)) << x;
    }
    EXPECT_EQ(cAdoDBCursorFetchRow(cursor), 0);
    cAdoDBCursorClose(cursor);
    cAdoDBDisconnect(connection);
}

}  // namespace
}  // namespace tessorin::testing
