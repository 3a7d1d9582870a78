// Connection strings come from the host as they are: any units, any length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "platform/ado/connection_string.h"

using tessorin::fuzz::Fail;
using tessorin::platform::ConnectionString;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    tessorin::fuzz::Input input(data, size);
    const std::u16string text = input.Units();
    std::u16string error;
    const auto parsed = ConnectionString::Parse(text, &error);
    if (!parsed) {
        if (error.empty()) Fail("a refused text says nothing");
        return 0;
    }
    const auto provider = parsed->Get(u"Provider");
    bool any_provider = false;
    for (const ConnectionString::Pair &pair : parsed->Pairs()) {
        if (pair.begin > pair.end || pair.end > text.size()) Fail("a pair lies outside the text");
        if (pair.key.empty()) Fail("a pair without a key");
        if (pair.end < text.size() && text[pair.end] != u';') Fail("a pair ends elsewhere than at ';'");
        if (tessorin::platform::EqualsIgnoreCase(pair.key, u"provider")) any_provider = true;
    }
    if (any_provider != provider.has_value()) Fail("Get disagrees with Pairs");
    const std::u16string without = parsed->Without(u"Provider");
    if (!any_provider && without != text) Fail("cutting an absent key changed the text");
    if (without.size() > text.size()) Fail("cutting made the text longer");
    // What is left is a connection string without the key.
    const auto again = ConnectionString::Parse(without);
    if (!again) Fail("the text without a key no longer parses");
    if (again->Get(u"Provider")) Fail("the key survived its cut");
    return 0;
}
