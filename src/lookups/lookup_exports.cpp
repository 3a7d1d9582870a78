#include "core/export_guard.h"
#include "lookups/lookups.h"
#include "tessorin.h"

using namespace tessorin;

extern "C" TSR_EXPORT const TsrChar *TSR_CALL ReadIni(const TsrChar *file, const TsrChar *section,
                                                      const TsrChar *key) {
    return core::Guarded<const TsrChar *>(lookups::kEmptyText,
                                          [&] { return lookups::LookUpIniValue(file, section, key); });
}

extern "C" TSR_EXPORT const TsrChar *TSR_CALL ReadHKCUString(const TsrChar *subkey, const TsrChar *name) {
    return core::Guarded<const TsrChar *>(lookups::kEmptyText,
                                          [&] { return lookups::LookUpCurrentUserString(subkey, name); });
}
