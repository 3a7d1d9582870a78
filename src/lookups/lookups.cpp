#include "lookups/lookups.h"

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"
#include "core/text_writer.h"
#include "lookups/ini_file.h"
#include "lookups/reg_file.h"

namespace tessorin::lookups {

// Stored values are UTF-16LE and go into the buffer byte for byte.
static_assert(std::endian::native == std::endian::little);

const char16_t *LookUpIniValue(const char16_t *file, const char16_t *section, const char16_t *key) {
    core::LibraryLockHolder lock;
    char16_t *buffer = core::State().lookupBuffer;
    buffer[0] = 0;
    std::optional<std::u16string> value;
    if (file != nullptr && section != nullptr && key != nullptr) {
        // One unit more than fits: the writer must see whether its cut would
        // split a surrogate pair.
        value = FindIniValue(IniPath(file), section, key, kIniValueUnits + 1);
    }
    if (value) core::TextWriter(buffer, kIniValueUnits + 1).Text(std::u16string_view(*value));
    return buffer;
}

const char16_t *LookUpCurrentUserString(const char16_t *subkey, const char16_t *name) {
    core::LibraryLockHolder lock;
    char16_t *buffer = core::State().lookupBuffer;
    buffer[0] = 0;
    std::size_t size = kRegValueBytes;
    if (subkey == nullptr) return kEmptyText;
    const RegQuery query = QueryRegValue(CurrentUserStorePath(), subkey, name != nullptr ? name : u"", size);
    if (!query.keyFound) return kEmptyText;
    // Too large a value stays unread rather than have its zero land past the buffer.
    if (name != nullptr && query.valueFound && query.size <= size) {
        if (query.size != 0) std::memcpy(buffer, query.data.data(), query.size);
        size = query.size;
    } else {
        size = 0;
    }
    buffer[size / 2] = 0;
    return buffer;
}

}  // namespace tessorin::lookups
