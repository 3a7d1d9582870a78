#include "platform/text/digits.h"

namespace tessorin::platform {

namespace {

// Exactly eight digits of `value` (below 10^8), zeros first.
void PutEightDigits(char16_t *out, std::uint32_t value) noexcept {
    const std::uint32_t high = value / 10000;
    const std::uint32_t low = value - high * 10000;
    PutTwoDigits(out, high / 100);
    PutTwoDigits(out + 2, high % 100);
    PutTwoDigits(out + 4, low / 100);
    PutTwoDigits(out + 6, low % 100);
}

}  // namespace

// Branches on the size pick each pair's divisor as a constant.
char16_t *PutUnsigned(char16_t *out, std::uint32_t value) noexcept {
    auto put_small = [&](std::uint32_t two) {  // below 100
        if (two < 10) {
            *out++ = static_cast<char16_t>(u'0' + two);
        } else {
            PutTwoDigits(out, two);
            out += 2;
        }
    };
    if (value < 100) {
        put_small(value);
    } else if (value < 10000) {
        put_small(value / 100);
        PutTwoDigits(out, value % 100);
        out += 2;
    } else if (value < 1000000) {
        const std::uint32_t rest = value % 10000;
        put_small(value / 10000);
        PutTwoDigits(out, rest / 100);
        PutTwoDigits(out + 2, rest % 100);
        out += 4;
    } else if (value < 100000000) {
        const std::uint32_t rest = value % 1000000;
        put_small(value / 1000000);
        const std::uint32_t middle = rest / 10000;
        const std::uint32_t low = rest - middle * 10000;
        PutTwoDigits(out, middle);
        PutTwoDigits(out + 2, low / 100);
        PutTwoDigits(out + 4, low % 100);
        out += 6;
    } else {
        // Up to 4,294,967,295: two digits at most before the last eight.
        put_small(value / 100000000);
        PutEightDigits(out, value % 100000000);
        out += 8;
    }
    return out;
}

std::size_t WriteInteger(char16_t *out, std::int64_t value) noexcept {
    const bool negative = value < 0;
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char16_t *p = out;
    if (negative) *p++ = u'-';
    if (magnitude <= 0xFFFFFFFFu) {
        p = PutUnsigned(p, static_cast<std::uint32_t>(magnitude));
    } else {
        constexpr std::uint64_t kEight = 100000000;
        if (magnitude >= kEight * kEight) {
            // At most 1844 before the last sixteen.
            p = PutUnsigned(p, static_cast<std::uint32_t>(magnitude / (kEight * kEight)));
            magnitude %= kEight * kEight;
            PutEightDigits(p, static_cast<std::uint32_t>(magnitude / kEight));
            p += 8;
        } else {
            p = PutUnsigned(p, static_cast<std::uint32_t>(magnitude / kEight));
        }
        PutEightDigits(p, static_cast<std::uint32_t>(magnitude % kEight));
        p += 8;
    }
    *p = 0;
    return static_cast<std::size_t>(p - out);
}

}  // namespace tessorin::platform
