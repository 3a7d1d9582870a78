#include "core/export_guard.h"
#include "lookups/lookups.h"
#include "tessorin.h"

extern "C" TSR_EXPORT const TsrChar *TSR_CALL ReadIni(const TsrChar *file, const TsrChar *section,
                                                      const TsrChar *key) {
    return tessorin::core::Guarded<const TsrChar *>(
        tessorin::lookups::kEmptyText, [&] { return tessorin::lookups::LookUpIniValue(file, section, key); });
}

extern "C" TSR_EXPORT const TsrChar *TSR_CALL ReadHKCUString(const TsrChar *subkey, const TsrChar *name) {
    return tessorin::core::Guarded<const TsrChar *>(tessorin::lookups::kEmptyText, [&] {
        return tessorin::lookups::LookUpCurrentUserString(subkey, name);
    });
}
