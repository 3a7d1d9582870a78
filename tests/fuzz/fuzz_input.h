// Splits one fuzzer input into the pieces a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace tessorin::fuzz {

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) noexcept : data_(data), size_(size) {}

    std::size_t Left() const noexcept { return size_; }

    std::uint8_t Byte() noexcept {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }

    template <class T>
    T Value() noexcept {
        T value{};
        const std::size_t n = size_ < sizeof value ? size_ : sizeof value;
        std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }

    // Up to the next `stop` byte (consumed, not returned), or the rest.
    std::string_view Until(char stop) noexcept {
        const void *found = size_ ? std::memchr(data_, stop, size_) : nullptr;
        const std::size_t n =
            found ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(found) - data_) : size_;
        const std::string_view piece(reinterpret_cast<const char *>(data_), n);
        data_ += n;
        size_ -= n;
        if (found) Byte();
        return piece;
    }

    std::string_view Bytes() noexcept {
        const std::string_view piece(reinterpret_cast<const char *>(data_), size_);
        data_ += size_;
        size_ = 0;
        return piece;
    }

    // Whole UTF-16 units out of the remaining bytes, low byte first.
    std::u16string Units() {
        std::u16string units;
        while (size_ >= 2) {
            units.push_back(static_cast<char16_t>(data_[0] | (data_[1] << 8)));
            data_ += 2;
            size_ -= 2;
        }
        return units;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
};

// Stops the run with a message libFuzzer keeps next to the crashing input.
[[noreturn]] inline void Fail(const char *what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    __builtin_trap();
}

}  // namespace tessorin::fuzz
