#include "core/version.h"
#include "tessorin.h"

extern "C" TSR_EXPORT const TsrChar *TSR_CALL cAdoDBVersion(void) {
    return tessorin::core::kVersionText;
}
