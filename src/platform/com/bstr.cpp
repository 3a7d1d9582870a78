#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

namespace tessorin::platform {
namespace {

constexpr std::uint32_t kMaxBytes = 0x7FFFFFF0u;

std::uint32_t *Header(BSTR s) noexcept {
    return reinterpret_cast<std::uint32_t *>(s) - 1;
}

BSTR AllocateBytes(std::uint32_t bytes) noexcept {
    if (bytes > kMaxBytes) return nullptr;
    // Header, text, and a whole NUL unit even for an odd byte count.
    auto *block = static_cast<std::uint32_t *>(std::malloc(sizeof(std::uint32_t) + bytes + 2 + 1));
    if (!block) return nullptr;
    block[0] = bytes;
    char *text = reinterpret_cast<char *>(block + 1);
    std::memset(text + bytes, 0, 3);
    return reinterpret_cast<BSTR>(text);
}

}  // namespace

BSTR SysAllocString(const char16_t *text) noexcept {
    if (!text) return nullptr;
    std::uint32_t units = 0;
    while (text[units] != 0) ++units;
    return SysAllocStringLen(text, units);
}

BSTR SysAllocStringLen(const char16_t *text, std::uint32_t units) noexcept {
    if (units > kMaxBytes / 2) return nullptr;
    BSTR s = AllocateBytes(units * 2);
    if (s && text) std::memcpy(s, text, units * 2u);
    return s;
}

BSTR SysAllocStringByteLen(const char *bytes, std::uint32_t length) noexcept {
    BSTR s = AllocateBytes(length);
    if (s && bytes) std::memcpy(s, bytes, length);
    return s;
}

std::uint32_t SysStringByteLen(BSTR s) noexcept {
    return s ? *Header(s) : 0;
}
std::uint32_t SysStringLen(BSTR s) noexcept {
    return SysStringByteLen(s) / 2;
}

void SysFreeString(BSTR s) noexcept {
    if (s) std::free(Header(s));
}

}  // namespace tessorin::platform
