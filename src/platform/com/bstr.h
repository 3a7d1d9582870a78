// Length-prefixed UTF-16 strings, the text currency of the data-access layer.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace tessorin::platform {

// Points at the first unit; the byte length sits in the four bytes before it
// and a NUL unit follows the text. A null BSTR reads as the empty string.
using BSTR = char16_t *;

// Copies `text` up to its NUL; null text gives a null string. Null on no memory.
BSTR SysAllocString(const char16_t *text) noexcept;
// Copies `units` units of `text` (uninitialised units when text is null).
BSTR SysAllocStringLen(const char16_t *text, std::uint32_t units) noexcept;
// Copies `bytes` bytes, as COM does for byte-counted strings.
BSTR SysAllocStringByteLen(const char *bytes, std::uint32_t length) noexcept;
std::uint32_t SysStringLen(BSTR s) noexcept;
std::uint32_t SysStringByteLen(BSTR s) noexcept;
void SysFreeString(BSTR s) noexcept;

inline std::u16string_view BstrView(BSTR s) noexcept {
    return {s ? s : u"", SysStringLen(s)};
}

// Owns one BSTR.
class ScopedBstr {
public:
    ScopedBstr() = default;
    explicit ScopedBstr(BSTR s) noexcept : s_(s) {}
    ScopedBstr(const ScopedBstr &) = delete;
    ScopedBstr &operator=(const ScopedBstr &) = delete;
    ~ScopedBstr() { SysFreeString(s_); }
    BSTR Get() const noexcept { return s_; }
    BSTR *Out() noexcept {
        Reset();
        return &s_;
    }
    BSTR Release() noexcept { return std::exchange(s_, nullptr); }
    void Reset(BSTR s = nullptr) noexcept { SysFreeString(std::exchange(s_, s)); }
    std::u16string_view View() const noexcept { return BstrView(s_); }

private:
    BSTR s_ = nullptr;
};

}  // namespace tessorin::platform
