// The library as a host program sees it: loaded by path at run time and reached only through its
// sixteen exports, and the UTF-8 and UTF-16 conversions a host needs around them. tessorin-cli and
// tessorin-bench share it; the examples stay self-contained.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tessorin.h"

namespace tessorin::host {

struct Exports {
    decltype(&::cAdoDBConnect) connect = nullptr;
    decltype(&::cAdoDBDisconnect) disconnect = nullptr;
    decltype(&::cAdoDBFirstConnection) first_connection = nullptr;
    decltype(&::cAdoDBExecute) execute = nullptr;
    decltype(&::cAdoDBCursorOpen) cursor_open = nullptr;
    decltype(&::cAdoDBCursorRows) cursor_rows = nullptr;
    decltype(&::cAdoDBCursorClose) cursor_close = nullptr;
    decltype(&::cAdoDBCursorFetchRow) fetch_row = nullptr;
    decltype(&::cAdoDBGetRowField) row_field = nullptr;
    decltype(&::cGetAdoDBErrorNumber) connection_error_number = nullptr;
    decltype(&::cGetAdoDBErrorDescription) connection_error_text = nullptr;
    decltype(&::cGetCursorErrorNumber) cursor_error_number = nullptr;
    decltype(&::cGetCursorErrorDescription) cursor_error_text = nullptr;
    decltype(&::cAdoDBVersion) version = nullptr;
    decltype(&::ReadIni) read_ini = nullptr;
    decltype(&::ReadHKCUString) read_user_string = nullptr;
};

class Library {
public:
    Library() = default;
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    // Unloads it.
    ~Library();

    // Loads the library at `path` (UTF-8) and binds every export; on failure says why in `error`.
    bool Load(const std::string &path, std::string &error);
    const Exports &Calls() const { return exports_; }

private:
    void *handle_ = nullptr;
    Exports exports_;
};

// A lone surrogate becomes U+FFFD; a null text reads as empty.
std::string ToUtf8(const TsrChar *text);
std::string ToUtf8(std::u16string_view text);
// The code point that starts at `pos`, which moves past it; a byte that does not start a
// well-formed sequence reads as U+FFFD alone.
char32_t NextCodePoint(std::string_view text, std::size_t &pos);
// Each byte NextCodePoint reads as U+FFFD becomes one.
std::u16string FromUtf8(std::string_view text);

namespace system {
// The system's own loader: null, with the reason in `error`, when `path` does not load.
void *Open(const std::string &path, std::string &error);
void *Symbol(void *library, const char *name);
void Close(void *library);
}  // namespace system

}  // namespace tessorin::host
