#include "platform/os/settings_store.h"

#include "platform/os/win32/windows_api.h"

namespace tessorin::platform {

StoredValue ReadCurrentUserValue(const char16_t *subkey, const char16_t *name, void *buffer,
                                 std::size_t capacity) {
    using win32::Wide;
    StoredValue stored;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(subkey), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return stored;
    stored.keyOpened = true;
    if (name != nullptr) {
        DWORD size = static_cast<DWORD>(capacity);
        // ERROR_MORE_DATA for a larger value leaves the buffer's bytes undefined: nothing is read.
        if (RegQueryValueExW(key, Wide(name), nullptr, nullptr, static_cast<BYTE *>(buffer), &size) ==
                ERROR_SUCCESS &&
            size <= capacity) {
            stored.valueRead = true;
            stored.bytes = size;
        }
    }
    RegCloseKey(key);
    return stored;
}

}  // namespace tessorin::platform
