/*
 * Loads the library at run time, binds its exports to typed function pointers, and converts text
 * between UTF-8 and the UTF-16 those functions use. Load must return true before the pointers are
 * used, and they last no longer than the Library object that holds the handle. Both conversions
 * replace malformed input with U+FFFD instead of failing, so the result is well formed but may not
 * convert back to the same input.
 */
#include "host/library.h"

namespace tessorin::host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Takes the pointer type from the slot, and gathers absent names so that Load can report them all
// in one message.
template <class Function>
void Bind(void *library, const char *name, Function &slot, std::string &missing) {
    slot = reinterpret_cast<Function>(system::Symbol(library, name));
    if (!slot) missing += std::string(" ") + name;
}

// Expects a code point up to U+10FFFF that is no surrogate, which ToUtf8 ensures. U+20AC takes
// three bytes: E2 82 AC.
void AppendUtf8(char32_t c, std::string &out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

Library::~Library() {
    if (handle_) system::Close(handle_);
}

bool Library::Load(const std::string &path, std::string &error) {
    handle_ = system::Open(path, error);
    if (!handle_) return false;
    std::string missing;
    Bind(handle_, "cAdoDBConnect", exports_.connect, missing);
    Bind(handle_, "cAdoDBDisconnect", exports_.disconnect, missing);
    Bind(handle_, "cAdoDBFirstConnection", exports_.first_connection, missing);
    Bind(handle_, "cAdoDBExecute", exports_.execute, missing);
    Bind(handle_, "cAdoDBCursorOpen", exports_.cursor_open, missing);
    Bind(handle_, "cAdoDBCursorRows", exports_.cursor_rows, missing);
    Bind(handle_, "cAdoDBCursorClose", exports_.cursor_close, missing);
    Bind(handle_, "cAdoDBCursorFetchRow", exports_.fetch_row, missing);
    Bind(handle_, "cAdoDBGetRowField", exports_.row_field, missing);
    Bind(handle_, "cGetAdoDBErrorNumber", exports_.connection_error_number, missing);
    Bind(handle_, "cGetAdoDBErrorDescription", exports_.connection_error_text, missing);
    Bind(handle_, "cGetCursorErrorNumber", exports_.cursor_error_number, missing);
    Bind(handle_, "cGetCursorErrorDescription", exports_.cursor_error_text, missing);
    Bind(handle_, "cAdoDBVersion", exports_.version, missing);
    Bind(handle_, "ReadIni", exports_.read_ini, missing);
    Bind(handle_, "ReadHKCUString", exports_.read_user_string, missing);
    // The handle stays open on this path, and the destructor closes it.
    if (!missing.empty()) {
        error = path + " lacks the export(s)" + missing;
        return false;
    }
    return true;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, and the extra increment skips
            // the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(c, out);
    }
    return out;
}

std::string ToUtf8(const TsrChar *text) {
    if (!text) return {};
    std::size_t units = 0;
    while (text[units]) ++units;
    return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t *>(text), units));
}

// Needs pos below the size. On failure pos has moved past the lead byte alone, so decoding resumes
// at the next byte: a text cut to E2 82 yields two replacements.
char32_t NextCodePoint(std::string_view text, std::size_t &pos) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // Continuation bytes cannot lead, and nothing may encode past U+10FFFF.
    if (extra == 0 || lead > 0xF4) return kReplacement;
    constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    const char32_t least = kLeast[extra];
    // Keeps the lead's payload bits: 5, 4 or 3 of them for 1, 2 or 3 further bytes.
    char32_t c = lead & (0x3F >> extra);
    if (pos + extra > text.size()) return kReplacement;
    for (int i = 0; i < extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return kReplacement;
        c = (c << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, such as C1 81 for 0x41, along with surrogates and values past the
    // last code point.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    pos += extra;
    return c;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = NextCodePoint(text, pos);
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // U+1F600 leaves 0xF600 after the subtraction, which splits into 0x3D and 0x200: D83D
            // DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

}  // namespace tessorin::host
