// Conversions between the host's UTF-16 and the UTF-8 of files and drivers.
// Input: a selector byte, then bytes taken as UTF-8 or as UTF-16LE units.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "platform/os/posix/files/text_file.h"
#include "platform/text/utf.h"

using tessorin::fuzz::Fail;

namespace {

// Written apart from the code under test, after the table of well-formed sequences.
bool IsWellFormedUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (b < 0x80)
            n = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            n = 1;
        else if (b == 0xE0)
            n = 2, lo = 0xA0;
        else if (b == 0xED)
            n = 2, hi = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF)
            n = 2;
        else if (b == 0xF0)
            n = 3, lo = 0x90;
        else if (b == 0xF4)
            n = 3, hi = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3)
            n = 3;
        else
            return false;
        if (n > 0 && i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const unsigned c = static_cast<unsigned char>(s[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
        }
        i += n + 1;
    }
    return true;
}

bool IsWellFormedUtf16(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using tessorin::platform::FromUtf8;
    using tessorin::platform::ToUtf8;
    tessorin::fuzz::Input input(data, size);
    if (input.Byte() & 1) {
        const std::u16string units = input.Units();
        const std::string utf8 = ToUtf8(units);
        if (!IsWellFormedUtf8(utf8)) Fail("ToUtf8 wrote ill-formed UTF-8");
        const std::u16string back = FromUtf8(utf8);
        if (IsWellFormedUtf16(units) ? back != units : back.size() > units.size())
            Fail("UTF-16 does not come back from UTF-8");
        return 0;
    }
    const std::string_view bytes = input.Bytes();
    const std::u16string units = FromUtf8(bytes);
    if (!IsWellFormedUtf16(units)) Fail("FromUtf8 wrote a lone surrogate");
    if (units.size() > bytes.size()) Fail("more units than bytes");
    // The file reader's decoder must read well-formed text the same way.
    std::u16string file_units;
    const std::size_t used = tessorin::platform::files::AppendUtf8(
        bytes, true, tessorin::platform::files::BadUtf8::Replacement, file_units);
    if (used != bytes.size()) Fail("the final block was not used up");
    if (IsWellFormedUtf8(bytes)) {
        if (ToUtf8(units) != bytes) Fail("UTF-8 does not come back from UTF-16");
        if (file_units != units) Fail("the two decoders disagree on well-formed text");
    } else if (units.find(u'\uFFFD') == std::u16string::npos) {
        Fail("ill-formed UTF-8 read without a replacement");
    }
    // Cut anywhere, the reader must resume where it stopped.
    if (!bytes.empty()) {
        const std::size_t cut = data[0] % bytes.size();
        std::u16string pieces;
        const std::size_t first = tessorin::platform::files::AppendUtf8(
            bytes.substr(0, cut), false, tessorin::platform::files::BadUtf8::Latin1, pieces);
        std::string rest(bytes.substr(first));
        tessorin::platform::files::AppendUtf8(rest, true, tessorin::platform::files::BadUtf8::Latin1, pieces);
        std::u16string whole;
        tessorin::platform::files::AppendUtf8(bytes, true, tessorin::platform::files::BadUtf8::Latin1, whole);
        if (pieces != whole) Fail("a cut between blocks changed the text");
    }
    return 0;
}
