// Every text the library hands a host goes through TextWriter into a fixed
// buffer. Input: the capacity, the locale, then a sequence of calls, made on
// the bounded writer and on one with room for everything: the bounded text is
// always the start of the whole one, cut before a pair of surrogates rather
// than inside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/state.h"
#include "core/text_writer.h"
#include "fuzz_input.h"

using tessorin::fuzz::Fail;

namespace {

constexpr std::size_t kCanary = 16;
constexpr char16_t kCanaryUnit = 0xA5A5;
// No call writes more units than this: 309 digits and the rest of a "%f", or
// a padded "%d" of up to 127 digits.
constexpr std::size_t kMostUnitsOfOneCall = 330;

bool IsHigh(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    tessorin::fuzz::Input input(data, size);
    const std::size_t capacity = 1 + input.Byte() % 64;
    const std::uint8_t mode = input.Byte();
    tessorin::core::SetLocale((mode & 1) ? tessorin::core::TextLocale::Russian
                                         : tessorin::core::TextLocale::Classic);
    char16_t buffer[kCanary + 64 + kCanary];
    for (char16_t &unit : buffer) unit = kCanaryUnit;
    char16_t *const start = buffer + kCanary;
    tessorin::core::TextWriter out(start, capacity);
    // Every call reads at least one byte.
    static std::vector<char16_t> whole_buffer;
    whole_buffer.resize(std::max(whole_buffer.size(), kMostUnitsOfOneCall * (size + 1) + 1));
    tessorin::core::TextWriter whole(whole_buffer.data(), whole_buffer.size());
    std::u16string before;
    bool cut = false;
    while (input.Left() > 0) {
        before.assign(start, out.Length());
        const std::size_t whole_before = whole.Length();
        const bool was_cut = cut;
        // Both writers get the same calls.
        auto both = [&](auto call) {
            call(out);
            call(whole);
        };
        switch (input.Byte() % 7) {
            case 0: {
                const std::size_t count = input.Byte() % 80;
                std::u16string text;
                // A NUL inside would end the text for the host, and for the checks below.
                for (std::size_t i = 0; i < count && input.Left() >= 2; ++i) {
                    const char16_t unit = input.Value<char16_t>();
                    text.push_back(unit ? unit : u'?');
                }
                both([&](auto &w) { w.Text(std::u16string_view(text)); });
                break;
            }
            case 1: {
                std::u16string text;
                for (std::size_t i = input.Byte() % 80; i > 0 && input.Left() >= 2; --i) {
                    const char16_t unit = input.Value<char16_t>();
                    if (unit) text.push_back(unit);
                }
                both([&](auto &w) { w.Text(text.c_str()); });
                break;
            }
            case 2: {
                const std::string text(input.Until('\0'));
                both([&](auto &w) { w.Narrow(text.c_str()); });
                break;
            }
            case 3: {
                const auto value = input.Value<std::int64_t>();
                // Callers pad dates and times to a few digits; the fuzzer may ask for more.
                const int width = static_cast<std::int8_t>(input.Byte());
                both([&](auto &w) { w.Int(value, width); });
                break;
            }
            case 4: {
                const auto value = input.Value<std::uint32_t>();
                both([&](auto &w) { w.Hex(value); });
                break;
            }
            case 5: {
                const auto value = input.Value<double>();
                both([&](auto &w) { w.Fixed(value); });
                break;
            }
            default:
                both([](auto &w) { w.Text(static_cast<const char16_t *>(nullptr)).Narrow(nullptr); });
                break;
        }
        const std::size_t length = out.Length();
        if (whole.Length() + 1 >= whole_buffer.size()) Fail("the unbounded writer ran out of room");
        if (std::u16string_view(whole_buffer.data(), whole.Length()).substr(0, length) !=
            std::u16string_view(start, length))
            Fail("the text is not the start of the whole text");
        if (was_cut && length != before.size()) Fail("text followed a cut");
        // A pair that one text brought whole is cut before, never inside.
        if (!cut && length < whole.Length()) {
            cut = true;
            if (length > whole_before && IsHigh(start[length - 1]) && IsLow(whole_buffer[length]))
                Fail("the cut split a surrogate pair");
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
