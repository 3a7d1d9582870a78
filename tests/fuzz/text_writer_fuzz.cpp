// Every text the library hands a host goes through TextWriter into a fixed
// buffer. Input: the capacity, the locale, then a sequence of calls.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/state.h"
#include "core/text_writer.h"
#include "fuzz_input.h"

using tessorin::fuzz::Fail;

namespace {

constexpr std::size_t kCanary = 16;
constexpr char16_t kCanaryUnit = 0xA5A5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    tessorin::fuzz::Input input(data, size);
    const std::size_t capacity = 1 + input.Byte() % 64;
    const std::uint8_t mode = input.Byte();
    tessorin::core::SetLocale(
        (mode & 1) ? tessorin::core::TextLocale::Russian : tessorin::core::TextLocale::Classic);
    char16_t buffer[kCanary + 64 + kCanary];
    for (char16_t &unit : buffer) unit = kCanaryUnit;
    char16_t *const start = buffer + kCanary;
    tessorin::core::TextWriter out(start, capacity);
    std::u16string before;
    while (input.Left() > 0) {
        before.assign(start, out.Length());
        switch (input.Byte() % 7) {
            case 0: {
                const std::size_t count = input.Byte() % 80;
                std::u16string text;
                // A NUL inside would end the text for the host, and for the checks below.
                for (std::size_t i = 0; i < count && input.Left() >= 2; ++i) {
                    const char16_t unit = input.Value<char16_t>();
                    text.push_back(unit ? unit : u'?');
                }
                out.Text(std::u16string_view(text));
                break;
            }
            case 1: {
                std::u16string text;
                for (std::size_t i = input.Byte() % 80; i > 0 && input.Left() >= 2; --i) {
                    const char16_t unit = input.Value<char16_t>();
                    if (unit) text.push_back(unit);
                }
                out.Text(text.c_str());
                break;
            }
            case 2: {
                const std::string text(input.Until('\0'));
                out.Narrow(text.c_str());
                break;
            }
            case 3: {
                const auto value = input.Value<std::int64_t>();
                // Callers pad dates and times to a few digits; the fuzzer may ask for more.
                out.Int(value, static_cast<std::int8_t>(input.Byte()));
                break;
            }
            case 4:
                out.Hex(input.Value<std::uint32_t>());
                break;
            case 5:
                out.Fixed(input.Value<double>());
                break;
            default:
                out.Text(static_cast<const char16_t *>(nullptr)).Narrow(nullptr);
                break;
        }
        if (out.Length() + 1 > capacity) Fail("the length passed the capacity");
        if (start[out.Length()] != 0) Fail("the text is not terminated");
        if (std::u16string_view(start, out.Length()).substr(0, before.size()) != before)
            Fail("earlier text was overwritten");
    }
    for (std::size_t i = 0; i < kCanary; ++i)
        if (buffer[i] != kCanaryUnit || start[64 + i] != kCanaryUnit) Fail("a write outside the buffer");
    for (std::size_t i = capacity; i < 64; ++i)
        if (start[i] != kCanaryUnit) Fail("a write past the capacity");
    if (std::char_traits<char16_t>::length(start) != out.Length()) Fail("the length is not the text's");
    return 0;
}
