#include "platform/text/digits.h"

namespace tessorin::platform {

std::size_t WriteInteger(char16_t *out, std::int64_t value) noexcept {
    // 0 to 99, the commonest, without counting digits.
    if (static_cast<std::uint64_t>(value) < 100) {
        if (value < 10) {
            out[0] = static_cast<char16_t>(u'0' + value);
            out[1] = 0;
            return 1;
        }
        PutTwoDigits(out, static_cast<unsigned>(value));
        out[2] = 0;
        return 2;
    }
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    *out = u'-';
    char16_t *const end = out + negative + DigitCount(magnitude);
    PutDigits(end, magnitude);
    *end = 0;
    return static_cast<std::size_t>(end - out);
}

}  // namespace tessorin::platform
