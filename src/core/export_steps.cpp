#include "core/export_steps.h"

#include "core/errors.h"

namespace tessorin::core {
namespace {

// What a capture wrote before it failed stays; a record it did not write, or
// left at 0, gets the failure itself.
template <class Capture>
void CaptureOrRecord(ErrorRecord &record, const platform::ComError &error, Capture &&capture) noexcept {
    bool written = false;
    try {
        capture(written);
    } catch (...) {
    }
    if (!written || record.number == 0) SetError(record, error);
}

}  // namespace

ConnectionSlot *RejectConnection() noexcept {
    SetError(State().globalConnectionError, LibraryError::NoConnection);
    return nullptr;
}

CursorSlot *RejectCursor() noexcept {
    SetError(State().globalCursorError, LibraryError::WrongCursor);
    return nullptr;
}

void RecordConnectionFailure(std::int32_t connection, const platform::ComError &error) noexcept {
    if (!IsConnectionIndex(connection)) return;
    CaptureOrRecord(State().connectionTable[connection].error, error,
                    [&](bool &written) { CaptureConnectionErrors(connection, written); });
}

void RecordCursorFailure(std::int32_t cursor, const platform::ComError &error) noexcept {
    if (!IsCursorIndex(cursor)) return;
    CaptureOrRecord(State().cursorTable[cursor].error, error,
                    [&](bool &written) { CaptureCursorErrors(cursor, written); });
}

}  // namespace tessorin::core
