#include "platform/os/posix/files/text_file.h"

#include <cstdint>

#include "platform/text/utf8.h"

namespace tessorin::platform::files {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

}  // namespace

std::size_t AppendUtf8(std::string_view bytes, bool final, BadUtf8 bad, std::u16string &out) {
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (in[i] < 0x80) {
            out.push_back(static_cast<char16_t>(in[i]));
            ++i;
            continue;
        }
        const utf8::Sequence sequence = utf8::ReadMaximal(in + i, bytes.size() - i);
        if (sequence.well_formed) {
            char16_t units[2];
            out.append(units, utf8::PutUtf16(sequence.code_point, units));
        } else if (!final && i + sequence.length == bytes.size() && utf8::LeadOf(in[i]).trail > 0) {
            break;  // cut short by the end of the block
        } else if (bad == BadUtf8::Replacement) {
            out.push_back(u'\uFFFD');
        } else {
            out.append(in + i, in + i + sequence.length);
        }
        i += sequence.length;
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
