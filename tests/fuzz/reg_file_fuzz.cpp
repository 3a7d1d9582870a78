// The settings store is a text file anyone may edit: any bytes at all.
// Input: a flags byte, the capacity, subkey '\n' name '\n', then the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_file.h"
#include "fuzz_input.h"
#include "platform/os/posix/files/reg_file.h"
#include "platform/text/utf.h"

namespace {

constexpr std::uint8_t kUtf16 = 1;
constexpr std::uint8_t kHeader5 = 2;  // a known header saves the fuzzer finding one
constexpr std::uint8_t kHeader4 = 4;
constexpr std::uint8_t kNearBlockEnd = 0x18;  // both bits: the content straddles the first 64 KiB read

const std::string &FilePath() {
    static const std::string path = tessorin::fuzz::ScratchPath(".reg");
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
    const std::size_t capacity = input.Byte() * 2u;
    const std::u16string subkey = tessorin::platform::FromUtf8(input.Until('\n'));
    const std::u16string name = tessorin::platform::FromUtf8(input.Until('\n'));
    const std::string_view body = input.Bytes();

    std::u16string header;
    if (flags & kHeader5) header = u"Windows Registry Editor Version 5.00\r\n\r\n";
    if (flags & kHeader4) header = u"REGEDIT4\r\n";
    const std::size_t padding = (flags & kNearBlockEnd) == kNearBlockEnd ? 32700 - flags / 16 : 0;
    std::string content;
    if (flags & kUtf16) {
        content = "\xFF\xFE" + Utf16Le(header);
        if (padding) content += Utf16Le(u";" + std::u16string(padding, u'-') + u"\n");
        content += body;
    } else {
        content = tessorin::platform::ToUtf8(header);
        if (padding) content += ";" + std::string(2 * padding, '-') + "\n";
        content += body;
    }
    WriteFile(content);

    const tessorin::platform::files::RegQuery query =
        tessorin::platform::files::QueryRegValue(FilePath(), subkey, name, capacity);
    // libFuzzer ends without running exit handlers: nothing may be left behind.
    unlink(FilePath().c_str());
    if (query.data.size() > capacity) tessorin::fuzz::Fail("more bytes kept than the capacity");
    if (query.size <= capacity && query.data.size() != query.size) tessorin::fuzz::Fail("a small value cut");
    if (query.size > capacity && query.data.size() != capacity)
        tessorin::fuzz::Fail("a large value not full");
    if (query.valueFound && !query.keyFound) tessorin::fuzz::Fail("a value without its key");
    if (!query.valueFound && (query.size || !query.data.empty())) tessorin::fuzz::Fail("bytes of no value");
    return 0;
}
