#include "core/text_writer.h"

#include "core/code_page.h"
#include "core/state.h"

namespace tessorin::core {

TextWriter &TextWriter::Narrow(const char *text) noexcept {
    if (!text) {
        Text(kNullText);
        return *this;
    }
    const bool code_page = CurrentLocale() == TextLocale::Russian;
    for (; *text; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        const char16_t unit = code_page ? DecodeCodePage1251(byte) : static_cast<char16_t>(byte);
        if (unit == 0 || !Put(unit)) break;
    }
    return *this;
}

TextWriter &TextWriter::Fixed(double value) noexcept {
    platform::TextWriter::Fixed(value, CurrentLocale() == TextLocale::Russian ? u',' : u'.');
    return *this;
}

}  // namespace tessorin::core
