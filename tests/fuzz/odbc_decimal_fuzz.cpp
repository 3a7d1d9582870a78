// Drivers hand NUMERIC and DECIMAL values over as text; a driver's text is
// outside input like any other. Input: the text, one byte per unit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "platform/providers/odbc/values.h"

using tessorin::fuzz::Fail;

namespace {

using Wide = unsigned __int128;

// A number as significant digits (no leading or trailing zeros) times a power of ten.
struct Normal {
    std::string digits;  // empty for zero
    long exponent = 0;
};

void Normalise(Normal &n) {
    const std::size_t first = n.digits.find_first_not_of('0');
    n.digits.erase(0, first == std::string::npos ? n.digits.size() : first);
    while (!n.digits.empty() && n.digits.back() == '0') {
        n.digits.pop_back();
        ++n.exponent;
    }
    if (n.digits.empty()) n.exponent = 0;
}

// The grammar the parser documents, read independently of it; nullopt when
// the text is no such number or its exponent is past what the parser reads.
std::optional<Normal> Reference(std::string_view s, bool *negative, long *written_scale) {
    std::size_t i = 0;
    *negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) *negative = s[i++] == '-';
    Normal n;
    long fraction_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') n.digits += s[i++];
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++fraction_digits) n.digits += s[i];
    }
    if (n.digits.empty()) return std::nullopt;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
        if (i == s.size()) return std::nullopt;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            exponent = exponent * 10 + (s[i] - '0');
            if (exponent > 1000) return std::nullopt;
        }
        if (minus) exponent = -exponent;
    }
    if (i != s.size()) return std::nullopt;
    n.exponent = exponent - fraction_digits;
    *written_scale = fraction_digits - exponent;
    Normalise(n);
    return n;
}

// Whether the value has a DECIMAL at `scale`: an integer mantissa of 96 bits.
bool FitsAtScale(const Normal &n, long scale) {
    if (n.digits.empty()) return true;
    const long zeros = n.exponent + scale;
    if (zeros < 0 || zeros > 40) return false;
    const Wide max = (Wide{1} << 96) - 1;
    Wide v = 0;
    for (const char c : n.digits + std::string(static_cast<std::size_t>(zeros), '0')) {
        if (v > (max - static_cast<unsigned>(c - '0')) / 10) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// The scale a DECIMAL of the value takes: the written one where it fits,
// else as near it as fits; -1 when none does.
long ExpectedScale(const Normal &n, long written_scale) {
    const long least = n.exponent < 0 ? -n.exponent : 0;
    const long most = written_scale < least ? least : written_scale > 28 ? 28 : written_scale;
    if (n.digits.empty()) return most;
    if (least > 28 || !FitsAtScale(n, least)) return -1;
    long scale = least;
    while (scale < most && FitsAtScale(n, scale + 1)) ++scale;
    return scale;
}

Normal FromDecimal(const tessorin::platform::DECIMAL &d) {
    Wide v = (static_cast<Wide>(d.hi32) << 64) | d.lo64;
    Normal n;
    while (v) {
        n.digits.insert(n.digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    n.exponent = -static_cast<long>(d.scale);
    Normalise(n);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::u16string text(bytes.begin(), bytes.end());
    // The high unit reaches the parser too: a digit is a unit, not a byte.
    if (size > 0 && (data[0] & 0x80)) text[0] = static_cast<char16_t>(0x0100 | data[size - 1]);

    tessorin::platform::DECIMAL d{};
    const bool parsed = tessorin::platform::odbc::ParseDecimal(text, &d);
    bool negative = false;
    long written_scale = 0;
    const std::optional<Normal> expected =
        size > 0 && text[0] > 0xFF ? std::nullopt : Reference(bytes, &negative, &written_scale);
    const long scale = expected ? ExpectedScale(*expected, written_scale) : -1;
    if (!parsed) {
        if (scale >= 0) Fail("a value with an exact DECIMAL was refused");
        return 0;
    }
    if (scale < 0) Fail("text without an exact DECIMAL was accepted");
    if (d.sign & ~tessorin::platform::DECIMAL_NEG) Fail("stray sign bits");
    const Normal got = FromDecimal(d);
    if (got.digits != expected->digits || got.exponent != expected->exponent) Fail("the value changed");
    if ((d.sign != 0) != (negative && !got.digits.empty())) Fail("the sign changed");
    if (d.scale != scale) Fail("the scale is not the written one, or the nearest that fits");
    return 0;
}
