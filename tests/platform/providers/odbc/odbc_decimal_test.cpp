// Decimal text, as drivers write NUMERIC and DECIMAL values, into the 96-bit
// DECIMAL: exactly or not at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "platform/providers/odbc/values.h"

namespace tessorin::platform::odbc {
namespace {

struct Parsed {
    std::uint8_t scale;
    bool negative;
    std::uint32_t hi32;
    std::uint64_t lo64;
};

TEST(OdbcDecimalTest, ExactValuesParseWithTheirScale) {
    const struct {
        std::u16string_view text;
        Parsed expected;
    } cases[] = {
        {u"123.4500", {4, false, 0, 1234500}},
        {u"-0.5", {1, true, 0, 5}},
        {u"+7", {0, false, 0, 7}},
        {u"-0.00", {2, false, 0, 0}},
        {u".5", {1, false, 0, 5}},
        {u"5.", {0, false, 0, 5}},
        {u"0.0000000000000000000000000001", {28, false, 0, 1}},
        {u"79228162514264337593543950335", {0, false, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull}},
        {u"7922816251426433759354395033.5", {1, false, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull}},
        // Trailing zeros past what fits are dropped, the value kept.
        {u"1.00000000000000000000000000000000", {28, false, 0x204FCE5Eu, 0x3E25026110000000ull}},
        {u"79228162514264337593543950335.000", {0, false, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull}},
        {u"1.5e3", {0, false, 0, 1500}},
        {u"2.5E-3", {4, false, 0, 25}},
        // Zeros the exponent moves across the point set no scale and take no room.
        {u"1.50E3", {0, false, 0, 1500}},
        {u"792281625142643375935439503350e-1", {0, false, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        DECIMAL d{};
        ASSERT_TRUE(ParseDecimal(c.text, &d));
        EXPECT_EQ(d.scale, c.expected.scale);
        EXPECT_EQ(d.sign, c.expected.negative ? DECIMAL_NEG : 0);
        EXPECT_EQ(d.hi32, c.expected.hi32);
        EXPECT_EQ(d.lo64, c.expected.lo64);
    }
}

TEST(OdbcDecimalTest, WhatNoDecimalHoldsExactlyIsRefused) {
    for (std::u16string_view text : {
             u"79228162514264337593543950336",              // 2^96
             u"12345678901234567890123456789012345678.25",  // 40 digits
             u"0.00000000000000000000000000001",            // a scale of 29
             u"1e29",
             u"",
             u"-",
             u".",
             u"1.2.3",
             u"1e",
             u"1e+",
             u" 1",
             u"1 ",
             u"NaN",
             u"Infinity",
             u"0x10",
         }) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        DECIMAL d{};
        EXPECT_FALSE(ParseDecimal(text, &d));
    }
}

}  // namespace
}  // namespace tessorin::platform::odbc
