#include "platform/text/utf.h"

#include <cstdint>
#include <cstring>

#include "platform/text/utf8.h"

namespace tessorin::platform {
namespace {

constexpr bool IsSurrogate(char16_t c) noexcept {
    return c >= 0xD800 && c <= 0xDFFF;
}

// A 16-bit lane of zero borrows into its own top bit.
constexpr bool HasZeroUnit(std::uint64_t block) noexcept {
    return ((block - 0x0001000100010001ull) & ~block & 0x8000800080008000ull) != 0;
}

}  // namespace

std::size_t FindLoneSurrogate(std::u16string_view text) noexcept {
    std::size_t i = 0;
    // Four units a step past those that are no surrogate (D800 to DFFF).
    for (; text.size() - i >= 4; i += 4) {
        std::uint64_t block;
        std::memcpy(&block, text.data() + i, sizeof block);
        if (HasZeroUnit((block & 0xF800F800F800F800ull) ^ 0xD800D800D800D800ull)) break;
    }
    for (; i < text.size(); ++i) {
        if (!IsSurrogate(text[i])) continue;
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
            continue;
        }
        return i;
    }
    return std::u16string_view::npos;
}

void ReplaceLoneSurrogates(char16_t *text, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i) {
        if (!IsSurrogate(text[i])) continue;
        if (IsHighSurrogate(text[i]) && i + 1 < size && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else {
            text[i] = u'\uFFFD';
        }
    }
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    out.resize(
        utf8::Decode<true>(reinterpret_cast<const unsigned char *>(text.data()), text.size(), out.data()));
    return out;
}

std::size_t UnitsBeforeNul(std::u16string_view text) noexcept {
    const char16_t *const units = text.data();
    std::size_t i = 0;
    for (; text.size() - i >= 4; i += 4) {
        std::uint64_t block;
        std::memcpy(&block, units + i, sizeof block);
        if (HasZeroUnit(block)) break;
    }
    while (i < text.size() && units[i] != 0) ++i;
    return i;
}

}  // namespace tessorin::platform
