// A text file read once, front to back, as blocks of UTF-16 units: UTF-16LE
// after its byte-order mark, otherwise UTF-8 with or without one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/posix/files/regular_file.h"

namespace tessorin::platform::files {

// How bytes that do not form well-formed UTF-8 read.
enum class BadUtf8 : std::uint8_t {
    Replacement,  // U+FFFD for each ill-formed piece
    Latin1,       // each byte as the character of its value
};

// Appends `bytes` decoded as UTF-8 to `out` and returns how many bytes it
// used. Unless `final`, a sequence cut short by the end is left for the caller
// to present again with the bytes that follow.
std::size_t AppendUtf8(std::string_view bytes, bool final, BadUtf8 bad, std::u16string &out);

class TextFile {
public:
    // Only a regular file opens: a directory, a pipe or a device never does.
    TextFile(const std::string &path, BadUtf8 bad) noexcept;
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;
    ~TextFile();

    bool IsOpen() const noexcept { return file_.IsOpen(); }
    // Replaces `units` with the next block; false at the end or after a read error.
    bool Read(std::u16string &units);
    bool Failed() const noexcept { return failed_; }

private:
    enum class Encoding : std::uint8_t { Unknown, Utf8, Utf16Le };

    void Decode(bool final, std::u16string &units);

    platform::RegularFile file_;
    BadUtf8 bad_;
    Encoding encoding_ = Encoding::Unknown;
    bool at_end_ = false;
    bool failed_ = false;
    std::string pending_;  // bytes read and not yet decoded
};

}  // namespace tessorin::platform::files
