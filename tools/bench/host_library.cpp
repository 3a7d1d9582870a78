#include "host_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "measure.h"

namespace tessorin_bench {
namespace {

template <class Function>
void Bind(void *handle, const char *name, Function &slot, std::string &missing) {
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    if (!slot) missing += std::string(" ") + name;
}

}  // namespace

const HostLibrary &LoadLibrary(const std::string &path) {
    static HostLibrary api;
    static bool loaded = false;
    if (loaded) return api;
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *reason = dlerror();
        Fail("cannot load " + path + ": " + (reason ? reason : "unknown reason"));
    }
    std::string missing;
    Bind(handle, "cAdoDBConnect", api.connect, missing);
    Bind(handle, "cAdoDBDisconnect", api.disconnect, missing);
    Bind(handle, "cAdoDBCursorOpen", api.cursorOpen, missing);
    Bind(handle, "cAdoDBCursorRows", api.cursorRows, missing);
    Bind(handle, "cAdoDBCursorClose", api.cursorClose, missing);
    Bind(handle, "cAdoDBCursorFetchRow", api.fetchRow, missing);
    Bind(handle, "cAdoDBGetRowField", api.getRowField, missing);
    Bind(handle, "cGetAdoDBErrorNumber", api.connectionErrorNumber, missing);
    Bind(handle, "cGetAdoDBErrorDescription", api.connectionErrorDescription, missing);
    Bind(handle, "cGetCursorErrorNumber", api.cursorErrorNumber, missing);
    Bind(handle, "cGetCursorErrorDescription", api.cursorErrorDescription, missing);
    Bind(handle, "cAdoDBVersion", api.version, missing);
    if (!missing.empty()) Fail(path + " lacks the exports" + missing);
    // Never unloaded: the process ends with it, as a host's usually does.
    loaded = true;
    return api;
}

std::string LibraryBesideProgram() {
    std::string dir = SelfPath();
    dir.erase(dir.rfind('/') + 1);
    return dir + "libtessorin.so";
}

std::string ToUtf8(const TsrChar *text) {
    std::string out;
    for (; text && *text; ++text) {
        char32_t c = *text;
        if (c >= 0xD800 && c <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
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
    return out;
}

// Enough for connection strings and statements typed by a person: malformed bytes become U+FFFD.
std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto lead = static_cast<unsigned char>(text[pos++]);
        char32_t c = lead;
        int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (lead >= 0x80 && (extra == 0 || pos + extra > text.size())) {
            out += u'\uFFFD';
            continue;
        }
        if (extra) {
            c = lead & (0x3F >> extra);
            for (; extra > 0; --extra) c = (c << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
        }
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

}  // namespace tessorin_bench
