#include "lookups/lookups.h"

#include <bit>

#include "core/state.h"
#include "platform/os/profile_strings.h"
#include "platform/os/settings_store.h"

namespace tessorin::lookups {

// Stored values are UTF-16LE and go into the buffer byte for byte.
static_assert(std::endian::native == std::endian::little);

const char16_t *LookUpIniValue(const char16_t *file, const char16_t *section, const char16_t *key) {
    core::LibraryLockHolder lock;
    char16_t *buffer = core::State().lookupBuffer;
    buffer[0] = 0;
    if (file == nullptr || section == nullptr || key == nullptr) return buffer;
    const std::size_t units =
        platform::ReadProfileString(file, section, key, kEmptyText, buffer, kIniValueUnits + 1);
    buffer[units] = 0;
    return buffer;
}

const char16_t *LookUpCurrentUserString(const char16_t *subkey, const char16_t *name) {
    core::LibraryLockHolder lock;
    char16_t *buffer = core::State().lookupBuffer;
    buffer[0] = 0;
    if (subkey == nullptr) return kEmptyText;
    const platform::StoredValue stored = platform::ReadCurrentUserValue(subkey, name, buffer, kRegValueBytes);
    if (!stored.keyOpened) return kEmptyText;
    // The stored bytes read as UTF-16LE; an odd last byte is dropped. A value
    // too large to read leaves the empty text.
    const std::size_t size = stored.valueRead ? stored.bytes : 0;
    buffer[size / 2] = 0;
    return buffer;
}

}  // namespace tessorin::lookups
