// The rules every reader of UTF-8 here shares: which byte leads a sequence of how many, what keeps
// one well formed, how a code point goes into UTF-16, and the library's decoder built on them.
// Inline: the snapshot decodes every text of a result with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessorin::platform::utf8 {

inline constexpr std::uint32_t kReplacement = 0xFFFD;

// A byte of 0x80 or more: how many continuation bytes it leads (0: none, it is ill formed alone)
// and the range of the first of them in a well-formed sequence, which rules out overlong forms,
// surrogates and code points past U+10FFFF. Every later one lies in 0x80 to 0xBF.
struct Lead {
    std::uint8_t trail;
    std::uint8_t low;
    std::uint8_t high;
};

constexpr Lead LeadOf(unsigned byte) noexcept {
    if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
    if (byte == 0xE0) return {2, 0xA0, 0xBF};
    if (byte == 0xED) return {2, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
    if (byte == 0xF0) return {3, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
    if (byte == 0xF4) return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

struct Sequence {
    std::uint32_t code_point;  // kReplacement when ill formed
    std::uint32_t length;      // bytes
    bool well_formed;
};

// The library's rule, from a byte of 0x80 or more in `in[0, size)`: a lead and as many
// continuation bytes as it announces are one sequence, one U+FFFD as a whole when ill formed;
// any other byte is a U+FFFD of its own. Tested in the order of how common they are.
[[gnu::always_inline]] inline Sequence ReadWhole(const unsigned char *in, std::size_t size) noexcept {
    const std::uint32_t b0 = in[0];
    auto continues = [&](std::size_t k) { return size > k && (in[k] & 0xC0) == 0x80; };
    auto bits = [&](std::size_t k) { return static_cast<std::uint32_t>(in[k] & 0x3F); };
    // Every two-byte lead is well formed with any continuation.
    if (b0 >= 0xC2 && b0 <= 0xDF && continues(1)) return {((b0 & 0x1Fu) << 6) | bits(1), 2, true};
    std::uint32_t c, length;
    if (b0 >= 0xE0 && b0 <= 0xEF && continues(1) && continues(2)) {
        c = ((b0 & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
        length = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && continues(1) && continues(2) && continues(3)) {
        c = ((b0 & 0x07u) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        length = 4;
    } else {
        return {kReplacement, 1, false};
    }
    const Lead lead = LeadOf(b0);
    if (in[1] < lead.low || in[1] > lead.high) return {kReplacement, length, false};
    return {c, length, true};
}

// The file reader's rule, from a byte of 0x80 or more: a sequence ends at the first byte that
// cannot continue it, so that each maximal ill-formed piece is one.
inline Sequence ReadMaximal(const unsigned char *in, std::size_t size) noexcept {
    const Lead lead = LeadOf(in[0]);
    std::uint32_t c = in[0] & (0x7Fu >> (lead.trail + 1));
    unsigned low = lead.low, high = lead.high;
    std::uint32_t length = 1;
    for (; length <= lead.trail && length < size && in[length] >= low && in[length] <= high; ++length) {
        c = (c << 6) | (in[length] & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    if (lead.trail == 0 || length != lead.trail + 1u) return {kReplacement, length, false};
    return {c, length, true};
}

// `code_point` as UTF-16 at `out`: one unit, or a pair past U+FFFF. Returns the units.
inline std::size_t PutUtf16(std::uint32_t code_point, char16_t *out) noexcept {
    if (code_point < 0x10000) {
        out[0] = static_cast<char16_t>(code_point);
        return 1;
    }
    code_point -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (code_point >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    return 2;
}

// Where the run of ASCII bytes that starts at `from` ends: eight bytes a look.
inline std::size_t AsciiRunEnd(const unsigned char *in, std::size_t from, std::size_t size) noexcept {
    std::size_t run = from;
    for (std::uint64_t word; size - run >= 8; run += 8) {
        std::memcpy(&word, in + run, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (run < size && in[run] < 0x80) ++run;
    return run;
}

// Whether every byte is below 0x80: eight at a time, the last eight over bytes already seen.
inline bool IsAscii(const unsigned char *in, std::size_t size) noexcept {
    if (size < 8) {
        unsigned char any = 0;
        for (std::size_t i = 0; i < size; ++i) any |= in[i];
        return any < 0x80;
    }
    std::uint64_t any = 0, word;
    for (std::size_t at = 0; size - at > 8; at += 8) {
        std::memcpy(&word, in + at, 8);
        any |= word;
    }
    std::memcpy(&word, in + size - 8, 8);
    return ((any | word) & 0x8080808080808080ull) == 0;
}

#if defined(__SSE2__)
// Sixteen bytes, each to the unit of the same value.
inline void WidenSixteen(__m128i bytes, char16_t *out) noexcept {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
}
#endif

// `in[0, size)` as UTF-16 by the library's rule (ReadWhole), never more units than bytes; with
// `kWrite` false it only counts them.
template <bool kWrite>
std::size_t Decode(const unsigned char *in, std::size_t size, char16_t *out) noexcept {
    std::size_t i = 0, n = 0;
    while (i < size) {
#if defined(__SSE2__)
        // Texts are mostly ASCII: sixteen bytes checked and widened at once.
        for (; size - i >= 16; i += 16, n += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
            if (_mm_movemask_epi8(bytes)) break;
            if constexpr (kWrite) WidenSixteen(bytes, out + n);
        }
#endif
        // The rest of an ASCII run.
        const std::size_t run = AsciiRunEnd(in, i, size);
        if constexpr (kWrite) {
            for (std::size_t k = 0; k < run - i; ++k) out[n + k] = in[i + k];
        }
        n += run - i;
        i = run;
        if (i == size) break;
        const Sequence sequence = ReadWhole(in + i, size - i);
        if constexpr (kWrite) {
            n += PutUtf16(sequence.code_point, out + n);
        } else {
            n += sequence.code_point < 0x10000 ? 1 : 2;
        }
        i += sequence.length;
    }
    return n;
}

}  // namespace tessorin::platform::utf8
