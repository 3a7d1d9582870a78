// The steps every indexed export shares: first the reset of the record its
// index selects and the check of the index, then, when the export has caught
// a failure, where the account of it goes.
#pragma once

#include <cstdint>

#include "core/errors.h"
#include "core/state.h"
#include "platform/com/com_error.h"

namespace tessorin::core {

// Out of line: few calls get this far.
ConnectionSlot *RejectConnection() noexcept;
CursorSlot *RejectCursor() noexcept;

// Resets the record `index` selects. The slot when `index` names a connection
// in use; else null, with -2 "No connection to the database." in the
// library-wide record. Inline, since every indexed export starts here.
inline ConnectionSlot *BeginConnectionCall(std::int32_t index) noexcept {
    ResetConnectionError(index);
    if (!ConnectionInUse(index)) return RejectConnection();
    return &State().connectionTable[index];
}

// The same for cursors, with -5 "Wrong CURSOR identifier.".
inline CursorSlot *BeginCursorCall(std::int32_t index) noexcept {
    ResetCursorError(index);
    if (!CursorInUse(index)) return RejectCursor();
    return &State().cursorTable[index];
}

// The account of a caught failure: the last entry of the connection's provider
// error list, captured into the connection's own record, or into the record
// of a cursor opened on it. When that leaves nothing (an empty list, a list
// that cannot be read), the failure's own status and message text: a record
// never reads "No errors." after a failure.
void RecordConnectionFailure(std::int32_t connection, const platform::ComError &error) noexcept;
void RecordCursorFailure(std::int32_t cursor, const platform::ComError &error) noexcept;

}  // namespace tessorin::core
