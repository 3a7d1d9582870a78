// The current user's settings store: HKEY_CURRENT_USER of the registry on
// Windows; on Linux a file in the registry editor's export format stands in
// for it (lookups/reg_file.h), imported afresh for every query.
#pragma once

#include <cstddef>

namespace tessorin::platform {

struct StoredValue {
    bool keyOpened = false;  // the key exists and may be read
    bool valueRead = false;  // the value was there and fitted
    std::size_t bytes = 0;   // what it holds, when read
};

// Opens `subkey` below HKEY_CURRENT_USER to query values (RegOpenKeyExW) and,
// unless `name` is null, reads the value `name` ("" the default value) into
// `buffer` without asking its type (RegQueryValueExW), as bytes stored; a
// value larger than `capacity` is not read. Closes the key again.
StoredValue ReadCurrentUserValue(const char16_t *subkey, const char16_t *name, void *buffer,
                                 std::size_t capacity);

}  // namespace tessorin::platform
