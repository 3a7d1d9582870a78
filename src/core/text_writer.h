// The bounded writer (platform/text/text_writer.h) with what follows the
// library's own locale: narrow texts read back in its code page, and "%f"
// with its decimal separator.
#pragma once

#include "platform/text/text_writer.h"

namespace tessorin::core {

class TextWriter : public platform::TextWriter {
public:
    using platform::TextWriter::TextWriter;

    // "%S": narrow text read back through the library's locale; null writes
    // "(null)". Stops at a byte the locale's code page does not define.
    TextWriter &Narrow(const char *text) noexcept;
    // "%f" with the library's decimal separator.
    TextWriter &Fixed(double value) noexcept;
};

}  // namespace tessorin::core
