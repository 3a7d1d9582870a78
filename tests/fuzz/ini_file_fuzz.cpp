// INI files are written by hand or by other programs: any bytes at all.
// Input: a flags byte, the unit limit, section '\n' key '\n', then the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_file.h"
#include "fuzz_input.h"
#include "platform/os/posix/files/ini_file.h"
#include "platform/text/utf.h"

namespace {

constexpr std::uint8_t kUtf16 = 1;
constexpr std::uint8_t kNearBlockEnd = 6;  // both bits: the content straddles the first 64 KiB read

const std::string &FilePath() {
    static const std::string path = tessorin::fuzz::ScratchPath(".ini");
    return path;
}

using tessorin::fuzz::Utf16Le;

void WriteFile(const std::string &content) {
    tessorin::fuzz::WriteFile(FilePath(), content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    tessorin::fuzz::Input input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::size_t max_units = input.Byte();
    const std::u16string section = tessorin::platform::FromUtf8(input.Until('\n'));
    const std::u16string key = tessorin::platform::FromUtf8(input.Until('\n'));
    const std::string_view body = input.Bytes();

    const bool near_end = (flags & kNearBlockEnd) == kNearBlockEnd;
    std::string content;
    if (flags & kUtf16) {
        content = "\xFF\xFE";
        if (near_end) content += Utf16Le(u";" + std::u16string(32760 - flags / 4, u'-') + u"\n");
        // The body is UTF-16LE already: odd bytes and lone surrogates included.
        content += body;
    } else {
        if (near_end) content = ";" + std::string(65530 - flags / 4, '-') + "\n";
        content += body;
    }
    WriteFile(content);

    const auto value = tessorin::platform::files::FindIniValue(FilePath(), section, key, max_units);
    // libFuzzer ends without running exit handlers: nothing may be left behind.
    unlink(FilePath().c_str());
    if (!value) return 0;
    if (value->size() > max_units) tessorin::fuzz::Fail("the value is longer than asked for");
    if (value->find_first_of(u"\r\n") != std::u16string::npos) tessorin::fuzz::Fail("a value spans lines");
    return 0;
}
