#include "platform/os/settings_store.h"

#include <cstring>

#include "platform/os/posix/files/reg_file.h"

namespace tessorin::platform {

StoredValue ReadCurrentUserValue(const char16_t *subkey, const char16_t *name, void *buffer,
                                 std::size_t capacity) {
    const files::RegQuery query =
        files::QueryRegValue(files::CurrentUserStorePath(), subkey, name != nullptr ? name : u"", capacity);
    StoredValue stored;
    stored.keyOpened = query.keyFound;
    if (name != nullptr && query.keyFound && query.valueFound && query.size <= capacity) {
        if (query.size != 0) std::memcpy(buffer, query.data.data(), query.size);
        stored.valueRead = true;
        stored.bytes = query.size;
    }
    return stored;
}

}  // namespace tessorin::platform
