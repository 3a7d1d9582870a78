// The 96-bit magnitude of a DECIMAL, in plain 32-bit limbs: no 128-bit
// integer exists on 32-bit targets, and one implementation serves every system.
#pragma once

#include <cstdint>

namespace tessorin::platform {

class Unsigned96 {
public:
    constexpr Unsigned96() noexcept = default;
    constexpr Unsigned96(std::uint64_t value) noexcept  // NOLINT: reads as the plain number
        : limb_{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32), 0} {}

    constexpr bool IsZero() const noexcept { return (limb_[0] | limb_[1] | limb_[2]) == 0; }
    constexpr std::uint32_t High32() const noexcept { return limb_[2]; }
    constexpr std::uint64_t Low64() const noexcept { return (std::uint64_t{limb_[1]} << 32) | limb_[0]; }

    // this * factor + addend; false, and the value unchanged, when that needs more than 96 bits.
    constexpr bool MultiplyAdd(std::uint32_t factor, std::uint32_t addend) noexcept {
        std::uint32_t result[3] = {};
        std::uint64_t carry = addend;
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t step = std::uint64_t{limb_[i]} * factor + carry;
            result[i] = static_cast<std::uint32_t>(step);
            carry = step >> 32;
        }
        if (carry != 0) return false;
        for (int i = 0; i < 3; ++i) limb_[i] = result[i];
        return true;
    }

    // Divides in place by a non-zero `divisor` and returns the remainder.
    constexpr std::uint32_t DivideBy(std::uint32_t divisor) noexcept {
        std::uint64_t remainder = 0;
        for (int i = 2; i >= 0; --i) {
            const std::uint64_t part = (remainder << 32) | limb_[i];
            limb_[i] = static_cast<std::uint32_t>(part / divisor);
            remainder = part % divisor;
        }
        return static_cast<std::uint32_t>(remainder);
    }

    // The remainder of a division by `divisor`, the value unchanged.
    constexpr std::uint32_t Remainder(std::uint32_t divisor) const noexcept {
        Unsigned96 copy = *this;
        return copy.DivideBy(divisor);
    }

private:
    std::uint32_t limb_[3] = {};  // least significant first
};

}  // namespace tessorin::platform
