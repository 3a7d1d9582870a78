// What each reader of UTF-8 makes of ill-formed bytes. The library's own readers (FromUtf8, the
// snapshot's texts) replace a whole sequence of the right length at once; the reader of INI and
// .reg files replaces each maximal ill-formed piece, or keeps its bytes as Latin-1, and holds a
// sequence cut short by the end of a block for the next one.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/providers/snapshot.h"
#include "platform/text/utf.h"
#include "platform/text/utf8.h"

#if !defined(_WIN32)
#include "platform/os/posix/files/text_file.h"
#endif

namespace tessorin::platform {
namespace {

struct Case {
    std::string_view bytes;
    std::u16string_view library;  // FromUtf8 and the snapshot
    std::u16string_view file;     // the file reader, U+FFFD for what is ill-formed
    std::u16string_view latin1;   // the file reader, ill-formed bytes as Latin-1
    std::size_t held;             // bytes the file reader leaves for the next block
};

constexpr Case kCases[] = {
    // Well-formed, at the edges of the ranges.
    {"caf\xc3\xa9", u"caf\u00e9", u"caf\u00e9", u"caf\u00e9", 0},
    {"\xed\x9f\xbf\xee\x80\x80", u"\ud7ff\ue000", u"\ud7ff\ue000", u"\ud7ff\ue000", 0},
    {"\xf0\x9f\x98\x80", u"\U0001F600", u"\U0001F600", u"\U0001F600", 0},
    {"\xf4\x8f\xbf\xbf", u"\U0010FFFF", u"\U0010FFFF", u"\U0010FFFF", 0},
    // A surrogate, overlong forms and a code point past U+10FFFF, each of the right length.
    {"\xed\xa0\x80", u"\ufffd", u"\ufffd\ufffd\ufffd", u"\u00ed\u00a0\u0080", 0},
    {"\xed\xbf\xbf", u"\ufffd", u"\ufffd\ufffd\ufffd", u"\u00ed\u00bf\u00bf", 0},
    {"\xe0\x80\xaf", u"\ufffd", u"\ufffd\ufffd\ufffd", u"\u00e0\u0080\u00af", 0},
    {"\xf0\x80\x80\xaf", u"\ufffd", u"\ufffd\ufffd\ufffd\ufffd", u"\u00f0\u0080\u0080\u00af", 0},
    {"\xf4\x90\x80\x80", u"\ufffd", u"\ufffd\ufffd\ufffd\ufffd", u"\u00f4\u0090\u0080\u0080", 0},
    // Bytes that never lead.
    {"\xc0\xaf", u"\ufffd\ufffd", u"\ufffd\ufffd", u"\u00c0\u00af", 0},
    {"\xf5\x80\x80\x80", u"\ufffd\ufffd\ufffd\ufffd", u"\ufffd\ufffd\ufffd\ufffd",
     u"\u00f5\u0080\u0080\u0080", 0},
    {"\x80", u"\ufffd", u"\ufffd", u"\u0080", 0},
    {"\xfe\xff", u"\ufffd\ufffd", u"\ufffd\ufffd", u"\u00fe\u00ff", 0},
    {"\xc3\xa9\xa9", u"\u00e9\ufffd", u"\u00e9\ufffd", u"\u00e9\u00a9", 0},
    // Sequences broken off by another byte.
    {"\xe2\x82"
     "A",
     u"\ufffd\ufffd"
     "A",
     u"\ufffd"
     "A",
     u"\u00e2\u0082"
     "A",
     0},
    {"\xed\xa0"
     "A",
     u"\ufffd\ufffd"
     "A",
     u"\ufffd\ufffd"
     "A",
     u"\u00ed\u00a0"
     "A",
     0},
    {"\xf0\x9f\x98"
     "A",
     u"\ufffd\ufffd\ufffd"
     "A",
     u"\ufffd"
     "A",
     u"\u00f0\u009f\u0098"
     "A",
     0},
    // Sequences cut short by the end.
    {"\xc2", u"\ufffd", u"\ufffd", u"\u00c2", 1},
    {"\xe2\x82", u"\ufffd\ufffd", u"\ufffd", u"\u00e2\u0082", 2},
    {"\xe0\xa0", u"\ufffd\ufffd", u"\ufffd", u"\u00e0\u00a0", 2},
    {"\xf0\x9f\x98", u"\ufffd\ufffd\ufffd", u"\ufffd", u"\u00f0\u009f\u0098", 3},
    // Cut short where the next byte could never follow: nothing to hold.
    {"\xe0\x80", u"\ufffd\ufffd", u"\ufffd\ufffd", u"\u00e0\u0080", 0},
};

// Each case alone, and after ASCII long enough for the readers' runs of sixteen bytes.
constexpr std::string_view kPrefixes[] = {"", "0123456789abcdefghij"};

std::u16string Widened(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string ThroughSnapshot(std::string_view utf8) {
    Snapshot rows(1);
    EXPECT_TRUE(rows.AppendUtf8Text(utf8.data(), utf8.size()));
    LendBuffer buffer;
    const VARIANT v = Snapshot::Lend(rows.FirstRow(), 0, buffer);
    return std::u16string(BstrView(v.bstrVal));
}

TEST(UtfTest, FromUtf8ReplacesEachSequenceOfTheRightLengthOnce) {
    for (std::string_view prefix : kPrefixes) {
        for (const Case &c : kCases) {
            const std::string bytes = std::string(prefix) + std::string(c.bytes);
            EXPECT_EQ(FromUtf8(bytes), Widened(prefix) + std::u16string(c.library))
                << ::testing::PrintToString(bytes);
        }
    }
}

TEST(UtfTest, TheSnapshotReadsTextsAsFromUtf8Does) {
    for (std::string_view prefix : kPrefixes) {
        for (const Case &c : kCases) {
            const std::string bytes = std::string(prefix) + std::string(c.bytes);
            EXPECT_EQ(ThroughSnapshot(bytes), Widened(prefix) + std::u16string(c.library))
                << ::testing::PrintToString(bytes);
        }
    }
}

#if !defined(_WIN32)
TEST(UtfTest, TheFileReaderReplacesOrKeepsEachIllFormedPiece) {
    using files::AppendUtf8;
    using files::BadUtf8;
    for (std::string_view prefix : kPrefixes) {
        for (const Case &c : kCases) {
            const std::string bytes = std::string(prefix) + std::string(c.bytes);
            const auto printed = ::testing::PrintToString(bytes);
            std::u16string replaced, latin1, partial;
            EXPECT_EQ(AppendUtf8(bytes, true, BadUtf8::Replacement, replaced), bytes.size()) << printed;
            EXPECT_EQ(replaced, Widened(prefix) + std::u16string(c.file)) << printed;
            EXPECT_EQ(AppendUtf8(bytes, true, BadUtf8::Latin1, latin1), bytes.size()) << printed;
            EXPECT_EQ(latin1, Widened(prefix) + std::u16string(c.latin1)) << printed;
            // Not the last block: what it holds back is all that is missing from what it wrote.
            const std::size_t used = AppendUtf8(bytes, false, BadUtf8::Replacement, partial);
            EXPECT_EQ(bytes.size() - used, c.held) << printed;
            if (c.held) {
                EXPECT_EQ(partial, Widened(prefix)) << printed;
            }
        }
    }
}
#endif

// The scans that look at four units a step, against a plain walk, for the unit of interest at
// every place of texts up to three steps long and every unit beside it that borrows or carries.
TEST(UtfTest, ScansFourUnitsAStepFindWhatAWalkFinds) {
    auto walk_lone = [](std::u16string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] < 0xD800 || text[i] > 0xDFFF) continue;
            if (text[i] < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return i;
        }
        return std::u16string_view::npos;
    };
    const char16_t neighbours[] = {u'a', 0x0001, 0x8000, 0xFFFF, 0xD7FF, 0xE000};
    const char16_t found[] = {0, 0xD800, 0xDBFF, 0xDC00, 0xDFFF};
    for (std::size_t size = 0; size <= 12; ++size) {
        for (const char16_t neighbour : neighbours) {
            const std::u16string plain(size, neighbour);
            EXPECT_EQ(UnitsBeforeNul(plain), size);
            EXPECT_EQ(FindLoneSurrogate(plain), std::u16string_view::npos);
            for (std::size_t at = 0; at < size; ++at) {
                for (const char16_t unit : found) {
                    std::u16string text = plain;
                    text[at] = unit;
                    EXPECT_EQ(UnitsBeforeNul(text), unit == 0 ? at : size) << size << " " << at;
                    EXPECT_EQ(FindLoneSurrogate(text), walk_lone(text)) << size << " " << at << " " << +unit;
                    // A pair that straddles a step is no lone surrogate.
                    if (at + 1 < size) {
                        text[at] = 0xD83D;
                        text[at + 1] = 0xDE00;
                        EXPECT_EQ(FindLoneSurrogate(text), walk_lone(text)) << size << " pair at " << at;
                    }
                }
            }
        }
    }
}

// The snapshot's test for a text it may keep a byte a unit: eight bytes a step, the last eight
// over bytes already looked at; one byte of 0x80 or more anywhere makes it false.
TEST(UtfTest, IsAsciiSeesEveryByteOfEveryLength) {
    for (std::size_t size = 0; size <= 20; ++size) {
        std::vector<unsigned char> bytes(size, 0x7F);
        EXPECT_TRUE(utf8::IsAscii(bytes.data(), size)) << size;
        for (std::size_t at = 0; at < size; ++at) {
            bytes[at] = 0x80;
            EXPECT_FALSE(utf8::IsAscii(bytes.data(), size)) << size << " " << at;
            bytes[at] = 0x7F;
        }
    }
}

}  // namespace
}  // namespace tessorin::platform
