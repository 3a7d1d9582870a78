// The compact snapshot and the recordset over it, driven directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/providers/snapshot.h"
#include "platform/text/utf.h"
#include "support/platform_calls.h"

namespace tessorin::platform {
namespace {

using testing::Index;
using testing::TakeErrorDescription;

// Gives the number of bytes a scalar of type `vt` fills in the VARIANT's union. ExpectSame
// compares exactly that many, since the bytes after a short value are not part of it. A type not
// listed gives 0, which ExpectSame turns into a failure; otherwise a comparison of zero bytes
// would pass unnoticed.
std::size_t ScalarBytes(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            return 8;
        default:
            return 0;
    }
}

// The same type and value, strings and arrays compared by content.
void ExpectSame(const VARIANT &actual, const VARIANT &expected) {
    // The type is settled first because it decides which union member may be read below. A failed
    // ASSERT returns from this function only, so the calling test carries on with its next
    // statement.
    ASSERT_EQ(actual.vt, expected.vt);
    switch (expected.vt) {
        case VT_EMPTY:
        case VT_NULL:
            break;
        case VT_BSTR:
            // A null BSTR and an empty one both report length 0, so the length check below could
            // not tell them apart.
            ASSERT_EQ(actual.bstrVal == nullptr, expected.bstrVal == nullptr);
            if (!expected.bstrVal) break;
            // Lengths are compared in bytes, not units: three bytes make one whole unit and a
            // half, and a count in units would lose the last byte.
            ASSERT_EQ(SysStringByteLen(actual.bstrVal), SysStringByteLen(expected.bstrVal));
            EXPECT_EQ(std::memcmp(actual.bstrVal, expected.bstrVal, SysStringByteLen(expected.bstrVal)), 0);
            // A BSTR ends in a NUL unit, even after an odd byte count.
            EXPECT_EQ(reinterpret_cast<const char *>(actual.bstrVal)[SysStringByteLen(actual.bstrVal)], 0);
            // The terminator is two bytes wide. After a string of 3 bytes these two checks look at
            // bytes 3 and 4, which do not line up with a char16_t.
            EXPECT_EQ(reinterpret_cast<const char *>(actual.bstrVal)[SysStringByteLen(actual.bstrVal) + 1],
                      0);
            break;
        case VT_ARRAY | VT_UI1:
            ASSERT_NE(actual.parray, nullptr);
            ASSERT_EQ(actual.parray->elementCount, expected.parray->elementCount);
            // memcmp must not be given a null pointer even for zero bytes, so an empty array is
            // compared by its count alone.
            if (expected.parray->elementCount) {
                EXPECT_EQ(
                    std::memcmp(actual.parray->data, expected.parray->data, expected.parray->elementCount),
                    0);
            }
            break;
        case VT_DECIMAL:
            // The fields are compared one by one, so the representation must survive and not just
            // the number: 1.0 and 1.00 differ in scale and would fail here.
            EXPECT_EQ(actual.decVal.scale, expected.decVal.scale);
            EXPECT_EQ(actual.decVal.sign, expected.decVal.sign);
            EXPECT_EQ(actual.decVal.hi32, expected.decVal.hi32);
            EXPECT_EQ(actual.decVal.lo64, expected.decVal.lo64);
            break;
        case VT_UNKNOWN:
            // An object is the same only if it is the very same pointer; there is no content to
            // compare.
            EXPECT_EQ(actual.punkVal, expected.punkVal);
            break;
        default:
            ASSERT_NE(ScalarBytes(expected.vt), 0u) << expected.vt;
            // This compares bits, not numbers. Minus zero and zero are equal under `==` but differ
            // in the sign bit, so a lost sign shows here.
            EXPECT_EQ(std::memcmp(&actual.llVal, &expected.llVal, ScalarBytes(expected.vt)), 0)
                << expected.vt;
            break;
    }
}

// What a caller owns is its own block, not the snapshot's.
void ExpectOwnCopy(const VARIANT &copy, const VARIANT &lent) {
    // Only strings and byte arrays own a separate block. Scalars live inside the VARIANT, and a
    // null string has no block to compare.
    if (copy.vt == VT_BSTR && copy.bstrVal) {
        EXPECT_NE(copy.bstrVal, lent.bstrVal);
    }
    if (copy.vt == (VT_ARRAY | VT_UI1)) {
        EXPECT_NE(copy.parray, lent.parray);
    }
}

// An object that raises the caller's flag when it is destroyed, so that a test can see the moment
// its last reference goes. The flag is not owned and must outlive the object.
class Counted final : public Unknown {
public:
    explicit Counted(bool *gone) : gone_(gone) {}
    ~Counted() override { *gone_ = true; }

private:
    bool *gone_;
};

// Takes each variant through Append and reads it back by both routes, Lend and Copy. Each case
// fills a freshly made variant and gets a snapshot of its own, with one row of three columns and
// the value under test in the middle.
TEST(SnapshotTest, AppendedVariantsComeBackLentAndCopied) {
    std::vector<std::pair<const char *, std::function<void(VARIANT &)>>> cases = {
        {"empty", [](VARIANT &) {}},
        {"null", [](VARIANT &v) { v.vt = VT_NULL; }},
        {"I1",
         [](VARIANT &v) {
             v.vt = VT_I1;
             v.cVal = -128;
         }},
        {"UI1",
         [](VARIANT &v) {
             v.vt = VT_UI1;
             v.bVal = 255;
         }},
        {"I2",
         [](VARIANT &v) {
             v.vt = VT_I2;
             v.iVal = -32768;
         }},
        {"UI2",
         [](VARIANT &v) {
             v.vt = VT_UI2;
             v.uiVal = 65535;
         }},
        {"I4",
         [](VARIANT &v) {
             v.vt = VT_I4;
             v.lVal = std::numeric_limits<std::int32_t>::min();
         }},
        {"UI4",
         [](VARIANT &v) {
             v.vt = VT_UI4;
             v.ulVal = 4000000000u;
         }},
        {"INT",
         [](VARIANT &v) {
             v.vt = VT_INT;
             v.intVal = -7;
         }},
        {"UINT",
         [](VARIANT &v) {
             v.vt = VT_UINT;
             v.uintVal = 7;
         }},
        {"I8",
         [](VARIANT &v) {
             v.vt = VT_I8;
             v.llVal = std::numeric_limits<std::int64_t>::min();
         }},
        {"UI8",
         [](VARIANT &v) {
             v.vt = VT_UI8;
             v.ullVal = std::numeric_limits<std::uint64_t>::max();
         }},
        {"R4",
         [](VARIANT &v) {
             v.vt = VT_R4;
             v.fltVal = -1.5f;
         }},
        {"R8 minus zero",
         [](VARIANT &v) {
             v.vt = VT_R8;
             // Compares equal to plain zero as a number, so only the bitwise check in ExpectSame
             // can tell whether the sign was kept.
             v.dblVal = -0.0;
         }},
        {"R8 infinity",
         [](VARIANT &v) {
             v.vt = VT_R8;
             v.dblVal = std::numeric_limits<double>::infinity();
         }},
        {"CY",
         [](VARIANT &v) {
             v.vt = VT_CY;
             // A currency value is an integer count of ten-thousandths, so this one stands for
             // -12345678901.2345.
             v.cyVal.int64 = -123456789012345;
         }},
        {"DATE",
         [](VARIANT &v) {
             v.vt = VT_DATE;
             // An automation date counts days from 30 December 1899, with the time as a fraction
             // of a day: this is noon on 29 February 2024.
             v.date = 45351.5;
         }},
        {"BOOL",
         [](VARIANT &v) {
             v.vt = VT_BOOL;
             v.boolVal = VARIANT_TRUE;
         }},
        {"ERROR",
         [](VARIANT &v) {
             v.vt = VT_ERROR;
             v.scode = E_FAIL;
         }},
        {"DECIMAL",
         [](VARIANT &v) {
             v.vt = VT_DECIMAL;
             // All four parts are set to something other than zero, with the largest scale a
             // DECIMAL allows, so that dropping or swapping a part shows.
             v.decVal = {28, DECIMAL_NEG, 0xFFFFFFFFu, 0x0123456789ABCDEFull};
         }},
        {"BSTR",
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             // Five units: three single ones and a surrogate pair for the last character.
             v.bstrVal = SysAllocString(u"h\u00e9 \U0001F600");
         }},
        {"BSTR empty",
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocString(u"");
         }},
        {"BSTR null", [](VARIANT &v) { v.vt = VT_BSTR; }},
        {"BSTR with NULs",
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             // The explicit length keeps the NUL at the end as part of the text; a copy that
             // stopped at a NUL would give "a" alone.
             v.bstrVal = SysAllocStringLen(u"a\0b\0", 4);
         }},
        {"BSTR of an odd byte count",
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             // Three bytes are one whole unit and half of another, so the length cannot be kept as
             // a number of units without losing a byte.
             v.bstrVal = SysAllocStringByteLen("abc", 3);
         }},
        {"BSTR beyond a chunk",
         [](VARIANT &v) {
             // The letter does not fit in a byte, so the text needs its full two bytes a unit:
             // 400,000 bytes in all.
             const std::u16string text(200000, u'\u0416');
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
         }},
        {"bytes",
         [](VARIANT &v) {
             v.vt = VT_ARRAY | VT_UI1;
             v.parray = SafeArrayCreateBytes("\x00\xff\x10", 3);
         }},
        {"no bytes",
         [](VARIANT &v) {
             v.vt = VT_ARRAY | VT_UI1;
             v.parray = SafeArrayCreateBytes(nullptr, 0);
         }},
    };
    for (auto &[name, make] : cases) {
        SCOPED_TRACE(name);
        ScopedVariant given, expected;
        make(given.Get());
        // The expected value has to be copied before Append, which takes over what `given` holds
        // and leaves it VT_EMPTY.
        ASSERT_EQ(VariantCopy(expected.Ptr(), given.Ptr()), S_OK);
        // Cells before and after, so that neighbours show a cell written astray.
        Snapshot rows(3);
        ASSERT_TRUE(rows.AppendInt32(-1));
        ASSERT_TRUE(rows.Append(given.Get()));
        EXPECT_EQ(given.Get().vt, VT_EMPTY) << "taken over";
        ASSERT_TRUE(rows.AppendInt32(-2));
        // The third cell completes the row of three columns, and only then is it counted.
        ASSERT_EQ(rows.Rows(), 1u);

        LendBuffer digits;
        const Snapshot::Row row = rows.FirstRow();
        // A lent variant is a plain VARIANT and not a ScopedVariant, because it must not be
        // cleared: its string or array is not the caller's. It is also used up before `digits` is
        // handed to Lend again below.
        const VARIANT lent = Snapshot::Lend(row, 1, digits);
        ExpectSame(lent, expected.Get());
        ScopedVariant copy;
        // Copy gives the caller a value to free, so it goes into a ScopedVariant, which clears it
        // at the end of the case.
        ASSERT_EQ(Snapshot::Copy(row, 1, copy.Ptr()), S_OK);
        ExpectSame(copy.Get(), expected.Get());
        ExpectOwnCopy(copy.Get(), lent);
        EXPECT_EQ(Snapshot::Lend(row, 0, digits).lVal, -1);
        EXPECT_EQ(Snapshot::Lend(row, 2, digits).lVal, -2);
    }
}

TEST(SnapshotTest, AnUnknownIsHeldUntilTheSnapshotGoes) {
    bool gone = false;
    // The count starts at 1 for this pointer. The AddRef before Append makes it 2, and Copy makes
    // it 3.
    auto *object = new Counted(&gone);  // the test's reference
    {
        Snapshot rows(1);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UNKNOWN;
        v.punkVal = object;
        // Append takes over a reference and does not add one. Without this call the snapshot would
        // release the test's own reference, and the object would be gone before the checks at the
        // end.
        object->AddRef();  // the one the snapshot takes over
        ASSERT_TRUE(rows.Append(v));
        LendBuffer digits;
        // Lending adds no reference, which the count of 4 below confirms: a counted loan would
        // make it 5.
        EXPECT_EQ(Snapshot::Lend(rows.FirstRow(), 0, digits).punkVal, object);
        ScopedVariant copy;
        ASSERT_EQ(Snapshot::Copy(rows.FirstRow(), 0, copy.Ptr()), S_OK);
        EXPECT_EQ(copy.Get().punkVal, object);
        EXPECT_EQ(object->AddRef(), 4u) << "the test's, the snapshot's, the copy's and this one";
        object->Release();
    }
    EXPECT_FALSE(gone);
    // Leaving the block took the count from 3 back to 1, so this AddRef gives 2. The two Releases
    // that follow undo it and then drop the test's own reference, which destroys the object.
    EXPECT_EQ(object->AddRef(), 2u) << "the snapshot and the copy let theirs go";
    object->Release();
    object->Release();
    EXPECT_TRUE(gone);
}

// Checks the typed builders against hand-made variants. Each case pairs one append call with the
// variant it must read back as, and the loop checks that through Lend and through Copy.
TEST(SnapshotTest, BuildersGiveTheValueTypesTheProvidersPromise) {
    struct Case {
        const char *name;
        std::function<bool(Snapshot &)> append;
        std::function<void(VARIANT &)> expected;
    };
    const std::u16string long_text(70000, u'q');
    // One buffer serves both sides of the limit: its first 256 characters make the longest text
    // kept narrow, and all 257 make the first that is not.
    const std::string narrowest(257, 'n');
    std::u16string latin(256, u'\u00fe');
    // The NUL in the middle means the length must come from the caller; a reader that stopped at
    // it would return 100 units instead of 256.
    latin[100] = 0;
    const Case cases[] = {
        {"null", [](Snapshot &s) { return s.AppendNull(); }, [](VARIANT &v) { v.vt = VT_NULL; }},
        {"int32", [](Snapshot &s) { return s.AppendInt32(2147483647); },
         [](VARIANT &v) {
             v.vt = VT_I4;
             v.lVal = 2147483647;
         }},
        {"just past int32", [](Snapshot &s) { return s.AppendInt64Digits(2147483648ll); },
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             // The value is one more than VT_I4 can hold. AppendInt64Digits gives integers as
             // decimal text, so no digit is lost.
             v.bstrVal = SysAllocString(u"2147483648");
         }},
        {"smallest int64",
         [](Snapshot &s) { return s.AppendInt64Digits(std::numeric_limits<std::int64_t>::min()); },
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             // This value has no positive counterpart in 64 bits, so its digits cannot be made by
             // simply negating it first.
             v.bstrVal = SysAllocString(u"-9223372036854775808");
         }},
        {"largest int64",
         [](Snapshot &s) { return s.AppendInt64Digits(std::numeric_limits<std::int64_t>::max()); },
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocString(u"9223372036854775807");
         }},
        {"double", [](Snapshot &s) { return s.AppendDouble(-2.5); },
         [](VARIANT &v) {
             v.vt = VT_R8;
             v.dblVal = -2.5;
         }},
        {"date", [](Snapshot &s) { return s.AppendDate(-1.25); },
         [](VARIANT &v) {
             v.vt = VT_DATE;
             // In a date before the epoch the fraction still counts forward from midnight: this is
             // 06:00 on 29 December 1899, not a quarter of a day further back.
             v.date = -1.25;
         }},
        {"true", [](Snapshot &s) { return s.AppendBool(true); },
         [](VARIANT &v) {
             v.vt = VT_BOOL;
             v.boolVal = VARIANT_TRUE;
         }},
        {"false", [](Snapshot &s) { return s.AppendBool(false); },
         [](VARIANT &v) {
             v.vt = VT_BOOL;
             v.boolVal = VARIANT_FALSE;
         }},
        {"UTF-16 text", [](Snapshot &s) { return s.AppendText(u"a\0\U0001F600", 4); },
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             // Four units: a letter, a NUL and a surrogate pair.
             v.bstrVal = SysAllocStringLen(u"a\0\U0001F600", 4);
         }},
        {"empty UTF-16 text", [](Snapshot &s) { return s.AppendText(nullptr, 0); },
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             // A null pointer with length 0 reads as an empty string, not as a null BSTR;
             // ExpectSame tells the two apart.
             v.bstrVal = SysAllocString(u"");
         }},
        {"long UTF-16 text", [&](Snapshot &s) { return s.AppendText(long_text.data(), long_text.size()); },
         [&](VARIANT &v) {
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocStringLen(long_text.data(), static_cast<std::uint32_t>(long_text.size()));
         }},
        {"empty UTF-8 text", [](Snapshot &s) { return s.AppendUtf8Text("", 0); },
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocString(u"");
         }},
        {"UTF-8 text with a NUL", [](Snapshot &s) { return s.AppendUtf8Text("\xd0\x81\0z", 4); },
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             // The four bytes of UTF-8 become three units, since the first two bytes encode a
             // single letter. The NUL counts as a character like any other.
             v.bstrVal = SysAllocStringLen(u"\u0401\0z", 3);
         }},
        // Short texts whose units fit in a byte are kept a byte a unit: either side of the longest.
        {"ASCII UTF-8 text kept narrow", [&](Snapshot &s) { return s.AppendUtf8Text(narrowest.data(), 256); },
         [&](VARIANT &v) {
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocString(std::u16string(256, u'n').c_str());
         }},
        {"ASCII UTF-8 text one too long",
         [&](Snapshot &s) { return s.AppendUtf8Text(narrowest.data(), 257); },
         [&](VARIANT &v) {
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocString(std::u16string(257, u'n').c_str());
         }},
        {"ASCII UTF-8 text with a NUL", [](Snapshot &s) { return s.AppendUtf8Text("a\0b", 3); },
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocStringLen(u"a\0b", 3);
         }},
        {"Latin-1 UTF-16 text with a NUL", [](Snapshot &s) { return s.AppendText(u"\u00e9\0\u00ff", 3); },
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocStringLen(u"\u00e9\0\u00ff", 3);
         }},
        {"UTF-16 text just past Latin-1", [](Snapshot &s) { return s.AppendText(u"a\u0100", 2); },
         [](VARIANT &v) {
             v.vt = VT_BSTR;
             // U+0100 is the first unit that does not fit in a byte, so this text cannot be kept
             // narrow even though its first letter could.
             v.bstrVal = SysAllocString(u"a\u0100");
         }},
        {"UTF-16 text of 256 Latin-1 units", [&](Snapshot &s) { return s.AppendText(latin.data(), 256); },
         [&](VARIANT &v) {
             v.vt = VT_BSTR;
             v.bstrVal = SysAllocStringLen(latin.data(), 256);
         }},
        {"bytes", [](Snapshot &s) { return s.AppendBytes("\x01\x00\x02", 3); },
         [](VARIANT &v) {
             v.vt = VT_ARRAY | VT_UI1;
             v.parray = SafeArrayCreateBytes("\x01\x00\x02", 3);
         }},
        {"no bytes", [](Snapshot &s) { return s.AppendBytes(nullptr, 0); },
         [](VARIANT &v) {
             v.vt = VT_ARRAY | VT_UI1;
             // Nothing to store still reads as an array with no elements, not as a null array
             // pointer, which ExpectSame would reject.
             v.parray = SafeArrayCreateBytes(nullptr, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot rows(1);
        ASSERT_TRUE(c.append(rows));
        ScopedVariant expected;
        c.expected(expected.Get());
        LendBuffer digits;
        ExpectSame(Snapshot::Lend(rows.FirstRow(), 0, digits), expected.Get());
        ScopedVariant copy;
        ASSERT_EQ(Snapshot::Copy(rows.FirstRow(), 0, copy.Ptr()), S_OK);
        ExpectSame(copy.Get(), expected.Get());
    }
}

// The value a row of the many-rows table holds in each column.
std::u16string TextOf(std::size_t row) {
    // Now and then a text too long for a shared chunk, between many short ones.
    const std::size_t length = row % 997 == 0 ? 70000 + row % 13 : row % 37;
    // Rows with a remainder of 1 by 4 get a Cyrillic letter, the others a to z. Those rows are
    // odd, so the test below appends them as UTF-8. Row 1 is one U+0431, row 37 is empty, and row
    // 997 is 70,009 times the letter "j".
    const char16_t letter =
        row % 4 == 1 ? static_cast<char16_t>(u'\u0430' + row % 32) : static_cast<char16_t>(u'a' + row % 26);
    return std::u16string(length, letter);
}

// Fills a large table with cells of mixed kinds and sizes, then walks it from the first row to the
// last. The expected values are worked out again from the row number, so nothing but the snapshot
// has to hold them.
TEST(SnapshotTest, ManyRowsWalkBackInOrderAcrossChunks) {
    constexpr std::size_t kRows = 60000;
    Snapshot rows(3);
    for (std::size_t i = 0; i < kRows; ++i) {
        const std::u16string text = TextOf(i);
        ASSERT_TRUE(rows.AppendInt32(static_cast<std::int32_t>(i)));
        // Alternate rows go in through the two text builders, and both must read back as the same
        // UTF-16.
        if (i % 2) {
            const std::string utf8 = ToUtf8(text);
            ASSERT_TRUE(rows.AppendUtf8Text(utf8.data(), utf8.size()));
        } else {
            ASSERT_TRUE(rows.AppendText(text.data(), text.size()));
        }
        if (i % 3 == 0) {
            // Row 0 gives 0, which would fit an int32 but must still come back as text, because
            // the builder decides the type and not the size of the number.
            ASSERT_TRUE(rows.AppendInt64Digits(static_cast<std::int64_t>(i) * 10000000000ll));
        } else {
            ASSERT_TRUE(rows.AppendBytes(&i, sizeof i));
        }
        ASSERT_EQ(rows.Rows(), i + 1);
    }
    // A row begun is no row yet.
    ASSERT_TRUE(rows.AppendNull());
    // The new row has one cell of its three, so the count stays at the number of complete rows.
    EXPECT_EQ(rows.Rows(), kRows);

    LendBuffer digits;
    Snapshot::Row row = rows.FirstRow();
    // NextRow also runs once after the last complete row. The position it leaves is not read, as
    // the loop ends there.
    for (std::size_t i = 0; i < kRows; ++i, rows.NextRow(row)) {
        // All three columns share one LendBuffer, so each lent value is checked before a later
        // call can use the buffer again.
        const VARIANT id = Snapshot::Lend(row, 0, digits);
        ASSERT_EQ(id.vt, VT_I4);
        ASSERT_EQ(id.lVal, static_cast<std::int32_t>(i));
        const VARIANT text = Snapshot::Lend(row, 1, digits);
        ASSERT_EQ(text.vt, VT_BSTR);
        ASSERT_EQ(BstrView(text.bstrVal), TextOf(i)) << i;
        // A lent string must end in a NUL unit as well, for callers that read it as a plain C
        // string.
        ASSERT_EQ(text.bstrVal[SysStringLen(text.bstrVal)], 0) << i;
        const VARIANT third = Snapshot::Lend(row, 2, digits);
        if (i % 3 == 0) {
            ASSERT_EQ(third.vt, VT_BSTR);
            ASSERT_EQ(ToUtf8(BstrView(third.bstrVal)), std::to_string(i * 10000000000ull)) << i;
        } else {
            ASSERT_EQ(third.vt, VT_ARRAY | VT_UI1);
            ASSERT_EQ(third.parray->elementCount, sizeof i);
            ASSERT_EQ(std::memcmp(third.parray->data, &i, sizeof i), 0) << i;
        }
    }
}

// A date kept as calendar fields reads exactly as the date's double does, in its value and its text.
TEST(SnapshotTest, CalendarDatesReadAsTheirDoubles) {
    struct Case {
        const char *name;
        SYSTEMTIME calendar;
        // The part of a second beyond the calendar's whole seconds, from 0 up to but not including
        // 1.
        double fraction;
    };
    auto at = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
        // The fields not set below, the milliseconds and the day of the week, stay zero.
        SYSTEMTIME t{};
        t.wYear = static_cast<std::uint16_t>(y);
        t.wMonth = static_cast<std::uint16_t>(mo);
        t.wDay = static_cast<std::uint16_t>(d);
        t.wHour = static_cast<std::uint16_t>(h);
        t.wMinute = static_cast<std::uint16_t>(mi);
        t.wSecond = static_cast<std::uint16_t>(s);
        return t;
    };
    // The cases cover both ends of the range an automation date can hold, the years 100 to 9999,
    // both sides of the epoch, and fractions around the half and at the end of a day, where
    // rounding could carry into the next minute, day or year.
    const Case cases[] = {
        {"an afternoon", at(2015, 3, 7, 14, 5, 9), 0},
        {"the epoch", at(1899, 12, 30, 0, 0, 0), 0},
        {"a time alone", at(1899, 12, 30, 23, 59, 59), 0},
        {"before the epoch", at(1899, 12, 29, 6, 0, 0), 0},
        {"long before", at(1200, 2, 29, 12, 30, 1), 0},
        {"the first day", at(100, 1, 1, 0, 0, 0), 0},
        {"the last second", at(9999, 12, 31, 23, 59, 59), 0},
        {"a leap day", at(2024, 2, 29, 13, 45, 30), 0},
        {"a fraction below the half", at(2015, 3, 7, 14, 5, 9), 0.4999},
        {"a fraction at the half", at(2015, 3, 7, 14, 5, 9), 0.5},
        {"a fraction into the next day", at(2015, 3, 7, 23, 59, 59), 0.75},
        {"a fraction before the epoch", at(1800, 1, 1, 0, 0, 0), 0.5},
        {"a fraction on the last second", at(9999, 12, 31, 23, 59, 59), 0.999999},
    };
    for (const Case &c : cases) {
        double whole = 0;
        // Gives the date's double in whole seconds; the fraction is added separately below.
        ASSERT_TRUE(SystemTimeToVariantTime(&c.calendar, &whole)) << c.name;
        Snapshot rows(2);
        // The same moment goes in twice: as calendar fields in column 0, and in column 1 as the
        // double worked out beforehand. The rest of the loop compares the two columns.
        ASSERT_TRUE(rows.AppendDate(c.calendar, c.fraction));
        ASSERT_TRUE(rows.AppendDate(WithSecondFraction(whole, c.fraction)));
        LendBuffer buffer;
        const Snapshot::Row row = rows.FirstRow();
        const VARIANT kept = Snapshot::Lend(row, 0, buffer);
        // Using the same buffer again does not disturb `kept`, since a date lies inside the
        // VARIANT itself.
        const VARIANT doubled = Snapshot::Lend(row, 1, buffer);
        EXPECT_EQ(kept.vt, VT_DATE) << c.name;
        // The doubles must be equal to the last bit, not merely close, so both ways have to do the
        // arithmetic alike.
        EXPECT_EQ(kept.date, doubled.date) << c.name;
        char16_t kept_text[1024], doubled_text[1024];
        ASSERT_EQ(Snapshot::Render(row, 0, kept_text, 1024, u'.'), HeldRows::Read::Written) << c.name;
        ASSERT_EQ(Snapshot::Render(row, 1, doubled_text, 1024, u'.'), HeldRows::Read::Written) << c.name;
        // The strings are built up to the first NUL, so Render has to end its text with one.
        EXPECT_EQ(std::u16string(kept_text), std::u16string(doubled_text)) << c.name;
        // The length is the same for each case: midnight does not drop the time, the year 100 does
        // not shorten the date, and a fraction adds no digits.
        EXPECT_EQ(std::u16string(kept_text).size(), 19u) << c.name;
    }
}

// Reads `utf8` through the snapshot.
std::u16string ThroughSnapshot(std::string_view utf8) {
    Snapshot rows(1);
    EXPECT_TRUE(rows.AppendUtf8Text(utf8.data(), utf8.size()));
    LendBuffer digits;
    const VARIANT v = Snapshot::Lend(rows.FirstRow(), 0, digits);
    // The text is copied out because the snapshot it is lent from ends with this function.
    return std::u16string(BstrView(v.bstrVal));
}

// FromUtf8 serves as the reference. What matters is that the two agree on each input, ill-formed
// ones included, whatever they make of it.
TEST(SnapshotTest, Utf8ReadsAsFromUtf8ReadsIt) {
    const std::string_view cases[] = {
        "",
        "plain",
        "caf\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "\xef\xbf\xbe\xef\xbf\xbf",
        // Ill-formed: a lone continuation, cut sequences, overlong forms, surrogates, past U+10FFFF,
        // an extra continuation, bytes never in UTF-8.
        "\x80",
        "\xc3",
        "\xe2\x82",
        "\xf0\x9f\x98",
        "\xc0\xaf",
        "\xe0\x80\x8f",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xc3\xa9\xa9",
        "\xfe\xff",
        "a\xf8\x88\x80\x80z",
    };
    for (std::string_view text : cases)
        EXPECT_EQ(ThroughSnapshot(text), FromUtf8(text)) << ::testing::PrintToString(text);

    // Every position of a character after ASCII, about the eight-byte steps.
    for (std::size_t at = 0; at < 20; ++at) {
        std::string text(24, 'x');
        // The character takes two bytes. At position 7 it fills bytes 7 and 8 and so lies across
        // an eight-byte boundary; at position 8 it begins right on one.
        text.replace(at, 2, "\xd0\x96");
        EXPECT_EQ(ThroughSnapshot(text), FromUtf8(text)) << at;
    }
    // Bytes drawn mostly from where UTF-8 decoding decides.
    const unsigned char alphabet[] = {0x00, 'a',  0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1,
                                      0xc2, 0xdf, 0xe0, 0xed, 0xee, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    // A fixed seed, so each run draws the same texts and a failure can be repeated.
    std::uint64_t state = 12345;
    for (int n = 0; n < 20000; ++n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        std::string text;
        // The top five bits of the state give a length from 1 to 32. `bits` is stirred after each
        // byte, so one state supplies the whole text.
        for (std::uint64_t bits = state, length = (state >> 59) + 1; length--; bits = bits * 31 + 7)
            text.push_back(static_cast<char>(alphabet[(bits >> 33) % sizeof alphabet]));
        // Stops at the first mismatch, so that one fault does not print thousands of failures.
        ASSERT_EQ(ThroughSnapshot(text), FromUtf8(text)) << ::testing::PrintToString(text);
    }
    // Long texts, about the length up to which a text is converted in place.
    for (std::size_t length : {65530u, 65531u, 65532u, 65533u, 65534u, 131072u, 300001u}) {
        std::string text(length, 'y');
        // Four bytes replace four, so the length under test stays exact.
        text.replace(length / 2, 4, "\xf0\x9f\x98\x80");
        // The last byte begins a two-byte sequence that never comes, so the decoder must stop at
        // the end of the text and not read past it.
        text.back() = '\xc3';
        EXPECT_EQ(ThroughSnapshot(text), FromUtf8(text)) << length;
    }
}

// A recordset over rows of (int, text, wide integer).
RefPtr<Recordset> ThreeRows() {
    auto rows = std::make_unique<Snapshot>(3);
    for (std::int32_t i = 1; i <= 3; ++i) {
        // Row `i` holds `i` letters, so a text tells which row it came from: row 2 is 2, "zz" and
        // "20000000000".
        const std::u16string text(static_cast<std::size_t>(i), u'z');
        EXPECT_TRUE(rows->AppendInt32(i));
        EXPECT_TRUE(rows->AppendText(text.data(), text.size()));
        EXPECT_TRUE(rows->AppendInt64Digits(i * 10000000000ll));
    }
    return MakeRef<SnapshotRecordset>(std::move(rows));
}

// Fetches one field through the recordset's Fields. The Fields reference is dropped on return,
// while the field stays usable. A failure is recorded and gives a null pointer, which callers
// check before use.
RefPtr<Field> FieldOf(Recordset &recordset, std::int32_t column) {
    RefPtr<Fields> fields;
    EXPECT_EQ(recordset.get_Fields(fields), S_OK);
    RefPtr<Field> field;
    if (fields) {
        EXPECT_EQ(fields->get_Item(Index(column), field), S_OK);
    }
    return field;
}

// Gives the field's current value without copying it. The caller must not free or change it, and
// gets null if the call failed.
const VARIANT *View(Field &field) {
    const VARIANT *value = nullptr;
    EXPECT_EQ(field.ViewValue(&value), S_OK);
    return value;
}

TEST(SnapshotRecordsetTest, FieldsAndFieldAreTheRecordsetsOwnHandedOutAgain) {
    RefPtr<Recordset> rows = ThreeRows();
    RefPtr<Fields> first, second;
    ASSERT_EQ(rows->get_Fields(first), S_OK);
    ASSERT_EQ(rows->get_Fields(second), S_OK);
    // Pointers are compared and not contents: asking again must return the same object instead of
    // making a new one.
    EXPECT_EQ(first.Get(), second.Get());
    RefPtr<Field> a, b;
    ASSERT_EQ(first->get_Item(Index(2), a), S_OK);
    ASSERT_EQ(second->get_Item(Index(2), b), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    RefPtr<Field> other;
    ASSERT_EQ(first->get_Item(Index(1), other), S_OK);
    EXPECT_NE(a.Get(), other.Get());
}

TEST(SnapshotRecordsetTest, ViewValueLendsTheRowWhereGetValueCopies) {
    RefPtr<Recordset> rows = ThreeRows();
    RefPtr<Field> text = FieldOf(*rows, 1);
    RefPtr<Field> wide = FieldOf(*rows, 2);
    ASSERT_TRUE(text && wide);
    // The two fields are fetched once, before the loop. MoveNext changes what they read, so a
    // field follows the current row and is not tied to the one it was fetched on.
    for (std::int32_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const VARIANT *lent = View(*text);
        ASSERT_TRUE(lent);
        ASSERT_EQ(lent->vt, VT_BSTR);
        EXPECT_EQ(BstrView(lent->bstrVal), std::u16string(static_cast<std::size_t>(i), u'z'));
        const BSTR where = lent->bstrVal;
        EXPECT_EQ(View(*text)->bstrVal, where) << "lent from the same place each time";
        ScopedVariant copy;
        ASSERT_EQ(text->get_Value(copy.Ptr()), S_OK);
        ExpectSame(copy.Get(), *lent);
        EXPECT_NE(copy.Get().bstrVal, where);

        // The digits of a wide integer are the field's own, lent too.
        const VARIANT *digits = View(*wide);
        ASSERT_TRUE(digits);
        ASSERT_EQ(digits->vt, VT_BSTR);
        EXPECT_EQ(ToUtf8(BstrView(digits->bstrVal)), std::to_string(i * 10000000000ll));
        // The byte length must match the digits too: 10000000000 has 11 digits and so takes 22
        // bytes.
        EXPECT_EQ(SysStringByteLen(digits->bstrVal), 2 * std::to_string(i * 10000000000ll).size());
        // The move off the third row also succeeds; it leaves the recordset past its last row.
        ASSERT_EQ(rows->MoveNext(), S_OK);
    }
}

TEST(SnapshotRecordsetTest, ViewValueFailsWhereGetValueFails) {
    RefPtr<Recordset> rows = ThreeRows();
    RefPtr<Field> field = FieldOf(*rows, 1);
    ASSERT_TRUE(field);
    // The states build on one another and must keep this order: the same recordset is run to its
    // end, then closed, then released, while the one field is asked again after each step.
    const struct {
        const char *name;
        std::function<void()> bring;
        HRESULT status;
    } states[] = {
        {"past the last row",
         [&] {
             // The move past the last row still returns S_OK, so the loop ends with the failing
             // call after it.
             while (rows->MoveNext() == S_OK) {
             }
         },
         ADO_E_NO_CURRENT_RECORD},
        {"closed", [&] { EXPECT_EQ(rows->Close(), S_OK); }, ADO_E_OBJECT_CLOSED},
        {"closed and released", [&] { rows.Reset(); }, ADO_E_OBJECT_CLOSED},
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.name);
        s.bring();
        (void)TakeErrorDescription();
        // The description is taken before this point as well, so one left by the step above cannot
        // pass for that of get_Value.
        ScopedVariant value;
        EXPECT_EQ(field->get_Value(value.Ptr()), s.status);
        EXPECT_EQ(value.Get().vt, VT_EMPTY);
        const std::optional<std::u16string> copy_text = TakeErrorDescription();
        // Starts as a pointer that is neither null nor usable, so the check below proves that
        // ViewValue sets it to null when it fails.
        const VARIANT *lent = reinterpret_cast<const VARIANT *>(1);
        EXPECT_EQ(field->ViewValue(&lent), s.status);
        EXPECT_EQ(lent, nullptr);
        EXPECT_EQ(TakeErrorDescription(), copy_text);
        // Two missing descriptions would also compare equal, so one has to be present.
        EXPECT_TRUE(copy_text);
    }
    // The recordset is closed by now, yet a null pointer is reported as such: that check comes
    // before the one for the state.
    EXPECT_EQ(field->ViewValue(nullptr), E_POINTER);
    EXPECT_EQ(field->get_Value(nullptr), E_POINTER);
}

TEST(SnapshotRecordsetTest, AFieldOutlivesItsRecordsetAndStillReadsItsRow) {
    RefPtr<Recordset> rows = ThreeRows();
    RefPtr<Fields> fields;
    ASSERT_EQ(rows->get_Fields(fields), S_OK);
    // Moves to the second row, so that "zz" below shows the position was kept along with the rows.
    ASSERT_EQ(rows->MoveNext(), S_OK);
    RefPtr<Field> text = FieldOf(*rows, 1);
    ASSERT_TRUE(text);
    // Released without a Close: the field keeps the rows it reads.
    rows.Reset();
    const VARIANT *lent = View(*text);
    ASSERT_TRUE(lent);
    EXPECT_EQ(BstrView(lent->bstrVal), u"zz");
    std::int32_t count = 0;
    EXPECT_EQ(fields->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    // From here the field is the only object left that the test holds, and it must still read its
    // row.
    fields.Reset();
    ScopedVariant copy;
    EXPECT_EQ(text->get_Value(copy.Ptr()), S_OK);
    EXPECT_EQ(BstrView(copy.Get().bstrVal), u"zz");
}

TEST(SnapshotRecordsetTest, FieldsRefuseWhatTheyRefusedBefore) {
    RefPtr<Recordset> rows = ThreeRows();
    RefPtr<Fields> fields;
    ASSERT_EQ(rows->get_Fields(fields), S_OK);
    VARIANT text_index;
    VariantInit(&text_index);
    // Only the type matters here: an index that is a string is refused as no number.
    text_index.vt = VT_BSTR;
    const struct {
        const char *name;
        VARIANT index;
        HRESULT status;
        std::u16string_view description;
    } cases[] = {
        {"past the end", Index(3), ADO_E_ITEM_NOT_FOUND, u"No field at that position."},
        {"negative", Index(-1), ADO_E_ITEM_NOT_FOUND, u"No field at that position."},
        {"not a number", text_index, DISP_E_TYPEMISMATCH, u"The index is not a number."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RefPtr<Field> field;
        EXPECT_EQ(fields->get_Item(c.index, field), c.status);
        EXPECT_FALSE(field);
        EXPECT_EQ(TakeErrorDescription(), std::u16string(c.description));
    }
    // The Fields object was fetched while the recordset was open. After Close it must report the
    // closed state, even for an index that was valid before.
    ASSERT_EQ(rows->Close(), S_OK);
    RefPtr<Field> field;
    std::int32_t count = 0;
    EXPECT_EQ(fields->get_Item(Index(0), field), ADO_E_OBJECT_CLOSED);
    EXPECT_EQ(fields->get_Count(&count), ADO_E_OBJECT_CLOSED);
    EXPECT_EQ(rows->get_Fields(fields), ADO_E_OBJECT_CLOSED);
}

TEST(SnapshotRecordsetTest, NoRowsAndNoSnapshot) {
    RefPtr<Recordset> empty = MakeRef<SnapshotRecordset>(std::make_unique<Snapshot>(2));
    // Starts at the opposite of the expected answer, so a call that wrote nothing would fail the
    // check.
    VARIANT_BOOL eof = VARIANT_FALSE;
    ASSERT_EQ(empty->get_EOF(&eof), S_OK);
    EXPECT_EQ(eof, VARIANT_TRUE);
    EXPECT_EQ(empty->MoveFirst(), ADO_E_NO_CURRENT_RECORD);
    EXPECT_EQ(empty->MoveNext(), ADO_E_NO_CURRENT_RECORD);
    // A field can be had without any row, since columns do not depend on rows; only reading its
    // value fails.
    RefPtr<Field> field = FieldOf(*empty, 1);
    ASSERT_TRUE(field);
    const VARIANT *lent = nullptr;
    EXPECT_EQ(field->ViewValue(&lent), ADO_E_NO_CURRENT_RECORD);

    // A recordset made without a snapshot is closed from the start, so even Close fails on it, as
    // there is nothing open to close.
    RefPtr<Recordset> closed = MakeRef<SnapshotRecordset>(nullptr);
    std::int32_t state = -1;
    ASSERT_EQ(closed->get_State(&state), S_OK);
    EXPECT_EQ(state, adStateClosed);
    RefPtr<Fields> fields;
    EXPECT_EQ(closed->get_Fields(fields), ADO_E_OBJECT_CLOSED);
    EXPECT_EQ(closed->Close(), ADO_E_OBJECT_CLOSED);
}

}  // namespace
}  // namespace tessorin::platform
