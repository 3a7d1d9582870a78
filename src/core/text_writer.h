// The one way text gets into a fixed buffer: at most capacity - 1 units and
// a NUL, longer output cut without notice. A cut never splits a surrogate
// pair: it goes before the pair, and nothing written after a cut shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tessorin::core {

// "00" to "99": the two units of each number below 100, in turn.
inline constexpr struct DigitPairs {
    char16_t units[200];
    constexpr DigitPairs() : units() {
        for (int i = 0; i < 100; ++i) {
            units[2 * i] = static_cast<char16_t>(u'0' + i / 10);
            units[2 * i + 1] = static_cast<char16_t>(u'0' + i % 10);
        }
    }
} kDigitPairs;

// The two digits of `value` (below 100) at `out`.
inline void PutTwoDigits(char16_t *out, unsigned value) noexcept {
    std::memcpy(out, kDigitPairs.units + 2 * value, 2 * sizeof(char16_t));
}

// Room for "%d" of any 64-bit integer: a sign, 19 digits and the NUL.
inline constexpr std::size_t kLongestInteger = 21;

// "%d" into `out`, which has room for kLongestInteger units; the length, the
// NUL not counted. What a field read of an integer does, without a writer.
std::size_t WriteInteger(char16_t *out, std::int64_t value) noexcept;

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
    // "%S": narrow text read back through the library's locale; null writes
    // "(null)". Stops at a byte the locale's code page does not define.
    TextWriter &Narrow(const char *text) noexcept;
    // "%d", or "%0<width>d" when width > 0.
    TextWriter &Int(std::int64_t value, int zero_padded_width = 0) noexcept;
    // "%lX".
    TextWriter &Hex(std::uint32_t value) noexcept;
    // "%f" with the library's decimal separator.
    TextWriter &Fixed(double value) noexcept;

    std::size_t Length() const noexcept { return length_; }

private:
    // A number's text of `units` units (never surrogates, at most
    // kShortUnits), written by `write` from the start it is given.
    static constexpr std::size_t kShortUnits = 24;
    template <class Write>
    TextWriter &Short(std::size_t units, Write &&write) noexcept;
    // False once the text is cut.
    bool Put(char16_t unit) noexcept;

    char16_t *buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool cut_ = false;
};

}  // namespace tessorin::core
