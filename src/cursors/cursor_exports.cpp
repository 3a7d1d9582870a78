#include "core/export_guard.h"
#include "core/state.h"
#include "cursors/cursors.h"
#include "tessorin.h"

using tessorin::core::Guarded;
namespace cursors = tessorin::cursors;

extern "C" {

TSR_EXPORT int32_t TSR_CALL cAdoDBCursorOpen(int32_t connection, const TsrChar *statement) {
    return Guarded(int32_t{-1}, [&] { return cursors::Open(connection, statement); });
}

TSR_EXPORT int32_t TSR_CALL cAdoDBCursorRows(int32_t cursor) {
    return Guarded(int32_t{0}, [&] { return cursors::Rows(cursor); });
}

TSR_EXPORT void TSR_CALL cAdoDBCursorClose(int32_t cursor) {
    Guarded([&] { cursors::Close(cursor); });
}

TSR_EXPORT TsrBool TSR_CALL cAdoDBCursorFetchRow(int32_t cursor) {
    return Guarded(TsrBool{0}, [&]() -> TsrBool { return cursors::FetchRow(cursor) ? 1 : 0; });
}

TSR_EXPORT const TsrChar *TSR_CALL cAdoDBGetRowField(int32_t cursor, int32_t field) {
    return Guarded(static_cast<const TsrChar *>(tessorin::core::State().emptyText),
                   [&] { return cursors::GetRowField(cursor, field); });
}

}  // extern "C"
