// Numbers as "%d" and "%f" print them, against the C library's own
// conversions, over the values where a shortcut could go wrong.
#include "core/text_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/state.h"

namespace tessorin::core {
namespace {

std::u16string Widen(const std::string &text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string Written(void (*write)(TextWriter &, double), double value) {
    char16_t buffer[400];
    TextWriter out(buffer, sizeof buffer / sizeof buffer[0]);
    write(out, value);
    return buffer;
}

// The general conversion, which the shortcut must agree with everywhere.
std::u16string ExpectedFixed(double value) {
    char digits[400];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    return ec == std::errc() ? Widen(std::string(digits, end)) : u"";
}

std::vector<double> FixedCases() {
    std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 0.5, 2.5, -1.25, 0.1, 1.0 / 3, -2.0 / 3, 123456.7890125, 1e-7, -1e-9,
        // Halves of a millionth: exact ones (a double can hold 0.0078125) go to even.
        0.0078125, 0.0234375, -0.0078125, 1.0078125, 4503.0078125, 0.0000005, 0.0000015, 1.0000005, -2.5e-7,
        0.1234565, 1e-300, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
        // Where the shortcut stops: 2^52 millionths, and past it.
        4503599627.370496, 4503599627.3704955, 4503599627.370497, 9007199254.740992, 1e15, 1e20, -1e300,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()};
    for (const double tie : {0.0000005, 1.0000005, 123.4565, 4503.5999995}) {
        values.push_back(std::nextafter(tie, 0.0));
        values.push_back(std::nextafter(tie, 1e300));
    }
    // Values of every size, and values a hair from a half, at random but the same every run.
    std::mt19937_64 random(20261218);
    std::uniform_real_distribution<double> exponent(-12.0, 12.0);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 100000; ++i) values.push_back(unit(random) * std::pow(10.0, exponent(random)));
    std::uniform_int_distribution<std::int64_t> millionths(-4000000000000000, 4000000000000000);
    for (int i = 0; i < 100000; ++i) {
        const double half = (static_cast<double>(millionths(random)) + 0.5) / 1e6;
        values.push_back(std::nextafter(half, i % 2 ? 1e300 : -1e300));
    }
    return values;
}

// The separator follows the library's locale, which other tests change.
class TextWriterTest : public testing::Test {
protected:
    void SetUp() override { SetLocale(TextLocale::Classic); }
    void TearDown() override { SetLocale(TextLocale::Classic); }
};

TEST_F(TextWriterTest, FixedPrintsWhatTheGeneralConversionPrints) {
    for (const double value : FixedCases()) {
        ASSERT_EQ(Written([](TextWriter &out, double v) { out.Fixed(v); }, value), ExpectedFixed(value))
            << "value " << std::hexfloat << value;
    }
}

TEST_F(TextWriterTest, FixedWritesTheLibrarySeparatorAndCutsLikeAnyText) {
    SetLocale(TextLocale::Russian);
    EXPECT_EQ(Written([](TextWriter &out, double v) { out.Fixed(v); }, -1.25), u"-1,250000");
    EXPECT_EQ(Written([](TextWriter &out, double v) { out.Fixed(v); }, 1e20),
              u"100000000000000000000,000000");
    SetLocale(TextLocale::Classic);
    for (std::size_t capacity = 1; capacity < 12; ++capacity) {
        char16_t buffer[16];
        TextWriter(buffer, capacity).Fixed(-12.5);
        EXPECT_EQ(std::u16string(buffer), std::u16string(u"-12.500000").substr(0, capacity - 1)) << capacity;
    }
}

TEST_F(TextWriterTest, IntegersAsPrintfHasThem) {
    // Where the digits move from 32-bit to 64-bit arithmetic, and each power of ten either side.
    std::vector<std::int64_t> values = {0,
                                        std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max(),
                                        0xFFFFFFFFll,
                                        0x100000000ll,
                                        -0xFFFFFFFFll,
                                        -0x100000000ll};
    for (std::int64_t power = 1; power <= std::numeric_limits<std::int64_t>::max() / 10; power *= 10) {
        for (const std::int64_t v : {power - 1, power, power + 1, power * 10 - 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    for (const std::int64_t value : values) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%" PRId64, value);
        char16_t direct[platform::kLongestInteger];
        EXPECT_EQ(platform::WriteInteger(direct, value), std::strlen(expected)) << expected;
        EXPECT_EQ(std::u16string(direct), Widen(expected));
        for (const int width : {0, 2, 4, 20, 25}) {
            std::snprintf(expected, sizeof expected, "%0*" PRId64, width < 20 ? width : 20, value);
            char16_t buffer[64];
            TextWriter(buffer, 64).Int(value, width);
            EXPECT_EQ(std::u16string(buffer), Widen(expected)) << "width " << width;
        }
    }
}

TEST_F(TextWriterTest, AnIntegerCutShowsItsFirstDigits) {
    for (std::size_t capacity = 1; capacity < 24; ++capacity) {
        char16_t buffer[32];
        TextWriter out(buffer, capacity);
        out.Text(u"n=").Int(-9223372036854775807 - 1);
        EXPECT_EQ(std::u16string(buffer), std::u16string(u"n=-9223372036854775808").substr(0, capacity - 1))
            << capacity;
    }
}

}  // namespace
}  // namespace tessorin::core
