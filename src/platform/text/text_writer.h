// The one way text gets into a fixed buffer: at most capacity - 1 units and
// a NUL, longer output cut without notice. A cut never splits a surrogate
// pair: it goes before the pair, and nothing written after a cut shows.
// What depends on the library's locale (%S, the separator of %f) is core/text_writer.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text/digits.h"

namespace tessorin::platform {

class TextWriter {
public:
    // `capacity` counts units, the NUL included; must be at least 1.
    TextWriter(char16_t *buffer, std::size_t capacity) noexcept : buffer_(buffer), capacity_(capacity) {
        buffer_[0] = 0;
    }
    TextWriter(const TextWriter &) = delete;
    TextWriter &operator=(const TextWriter &) = delete;

    // "%s": UTF-16 text up to its first NUL; null text writes "(null)".
    TextWriter &Text(const char16_t *text) noexcept;
    TextWriter &Text(std::u16string_view text) noexcept;
    // The same where `readable` units are known to be there (a BSTR's length
    // and its NUL): looked through four at a time.
    TextWriter &Text(const char16_t *text, std::size_t readable) noexcept;
    // "%d", or "%0<width>d" when width > 0.
    TextWriter &Int(std::int64_t value, int zero_padded_width = 0) noexcept;
    // "%lX".
    TextWriter &Hex(std::uint32_t value) noexcept;
    // "%f" with `separator` for the point.
    TextWriter &Fixed(double value, char16_t separator) noexcept;

    std::size_t Length() const noexcept { return length_; }

protected:
    static constexpr std::u16string_view kNullText = u"(null)";

    // A number's text of `units` units (never surrogates, at most
    // kShortUnits), written by `write` from the start it is given.
    static constexpr std::size_t kShortUnits = 24;
    template <class Write>
    TextWriter &Short(std::size_t units, Write &&write) noexcept {
        // Straight into the buffer when it fits; else cut from a copy.
        char16_t spare[kShortUnits];
        const bool fits = !cut_ && units <= capacity_ - 1 - length_;
        write(fits ? buffer_ + length_ : spare);
        if (!fits) return Text(std::u16string_view(spare, units));
        length_ += units;
        buffer_[length_] = 0;
        return *this;
    }
    // False once the text is cut.
    bool Put(char16_t unit) noexcept;

private:
    char16_t *buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool cut_ = false;
};

}  // namespace tessorin::platform
