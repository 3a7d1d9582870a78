#include "core/errors.h"
#include "tessorin.h"

using tessorin::core::ConnectionErrorFor;
using tessorin::core::CursorErrorFor;

extern "C" {

TSR_EXPORT int32_t TSR_CALL cGetAdoDBErrorNumber(int32_t connection) {
    return ConnectionErrorFor(connection).number;
}

TSR_EXPORT const TsrChar *TSR_CALL cGetAdoDBErrorDescription(int32_t connection) {
    return ConnectionErrorFor(connection).text;
}

TSR_EXPORT int32_t TSR_CALL cGetCursorErrorNumber(int32_t cursor) {
    return CursorErrorFor(cursor).number;
}

TSR_EXPORT const TsrChar *TSR_CALL cGetCursorErrorDescription(int32_t cursor) {
    return CursorErrorFor(cursor).text;
}

}  // extern "C"
