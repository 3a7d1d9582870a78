#include "platform/os/posix/files/text_file.h"

#include <cstdint>

namespace tessorin::platform::files {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

void AppendCodePoint(std::uint32_t code_point, std::u16string &out) {
    if (code_point >= 0x10000) {
        code_point -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(code_point));
    }
}

}  // namespace

std::size_t AppendUtf8(std::string_view bytes, bool final, BadUtf8 bad, std::u16string &out) {
    auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned lead = byte_at(i);
        if (lead < 0x80) {
            out.push_back(static_cast<char16_t>(lead));
            ++i;
            continue;
        }
        // The ranges of well-formed sequences: no overlong forms, no surrogates, nothing past U+10FFFF.
        std::size_t trail = 0;
        std::uint32_t code_point = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            code_point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            code_point = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            code_point = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        std::size_t length = 1;
        while (length <= trail && i + length < bytes.size()) {
            const unsigned next = byte_at(i + length);
            if (next < low || next > high) break;
            code_point = (code_point << 6) | (next & 0x3F);
            low = 0x80;
            high = 0xBF;
            ++length;
        }
        if (trail > 0 && length == trail + 1) {
            AppendCodePoint(code_point, out);
        } else if (trail > 0 && i + length == bytes.size() && !final) {
            break;
        } else if (bad == BadUtf8::Replacement) {
            out.push_back(u'\uFFFD');
        } else {
            for (std::size_t k = 0; k < length; ++k) out.push_back(static_cast<char16_t>(byte_at(i + k)));
        }
        i += length;
    }
    return i;
}

TextFile::TextFile(const std::string &path, BadUtf8 bad) noexcept : file_(path), bad_(bad) {}

TextFile::~TextFile() = default;

bool TextFile::Read(std::u16string &units) {
    units.clear();
    while (units.empty()) {
        if (!file_.IsOpen() || at_end_) return false;
        const std::size_t kept = pending_.size();
        pending_.resize(kept + kBlockBytes);
        const std::ptrdiff_t got = file_.Read(pending_.data() + kept, kBlockBytes);
        pending_.resize(kept + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got < 0) {
            failed_ = true;
            at_end_ = true;
            return false;
        }
        const bool final = got == 0;
        if (encoding_ == Encoding::Unknown) {
            if (pending_.size() < 3 && !final) continue;
            if (pending_.starts_with("\xFF\xFE")) {
                encoding_ = Encoding::Utf16Le;
                pending_.erase(0, 2);
            } else {
                encoding_ = Encoding::Utf8;
                if (pending_.starts_with("\xEF\xBB\xBF")) pending_.erase(0, 3);
            }
        }
        Decode(final, units);
        if (final) at_end_ = true;
    }
    return true;
}

void TextFile::Decode(bool final, std::u16string &units) {
    if (encoding_ == Encoding::Utf8) {
        pending_.erase(0, AppendUtf8(pending_, final, bad_, units));
        return;
    }
    std::size_t i = 0;
    for (; i + 1 < pending_.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(pending_[i]) |
                                              (static_cast<unsigned char>(pending_[i + 1]) << 8)));
    }
    pending_.erase(0, i);
    if (final && !pending_.empty()) {
        units.push_back(u'\uFFFD');
        pending_.clear();
    }
}

}  // namespace tessorin::platform::files
