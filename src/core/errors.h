// Error records: the library's own codes, the resets the indexed exports
// run first, the getters' choice of record, and the captures that copy a
// provider's error list into a record.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/state.h"
#include "platform/com/bstr.h"
#include "platform/com/com_error.h"

namespace tessorin::core {

enum class LibraryError {
    None,            //  0 "No errors."
    Initialization,  // -1 "Initialization error."
    NoConnection,    // -2 "No connection to the database."
    WrongField,      // -4 "Wrong number of field."
    WrongCursor,     // -5 "Wrong CURSOR identifier."
    LastRecord,      //  6 "Last record reached."
    // A full table is a failure too, so it never reads "No errors."; it has
    // no number of the library's own and reads as an unspecified failure.
    NoFreeConnection,  // E_FAIL "All 256 connection slots are in use."
    NoFreeCursor,      // E_FAIL "All 1024 cursor slots are in use."
};

std::int32_t ErrorNumber(LibraryError error) noexcept;
std::u16string_view ErrorText(LibraryError error) noexcept;

void SetError(ErrorRecord &record, LibraryError error) noexcept;
// A COM error's status as the number, its message text as the text.
void SetError(ErrorRecord &record, const platform::ComError &error) noexcept;
// A provider description, through the narrow round trip: encoded in the
// stand-in system code page, read back through the library's locale.
void WriteProviderDescription(ErrorRecord &record, platform::BSTR description) noexcept;

// True while the initialisation error blocks connecting.
bool InitializationFailed() noexcept;

// The text of 0; a literal, so its NUL follows.
inline constexpr std::u16string_view kNoErrorsText = u"No errors.";

// 0 and "No errors.". Nearly every call finds its record reset already: a
// look is cheaper than writing it again, and inline, since every indexed
// export starts here.
void WriteNoErrors(ErrorRecord &record) noexcept;
inline void ResetRecord(ErrorRecord &record) noexcept {
    if (!record.reset || record.number != 0) WriteNoErrors(record);
}
inline void ResetConnectionError(std::int32_t index) noexcept {
    if (index == -1)
        ResetRecord(State().globalConnectionError);
    else if (IsConnectionIndex(index))
        ResetRecord(State().connectionTable[index].error);
}
inline void ResetCursorError(std::int32_t index) noexcept {
    if (index == -1)
        ResetRecord(State().globalCursorError);
    else if (IsCursorIndex(index))
        ResetRecord(State().cursorTable[index].error);
}

// The record the getters answer with for `index`.
ErrorRecord &ConnectionErrorFor(std::int32_t index) noexcept;
ErrorRecord &CursorErrorFor(std::int32_t index) noexcept;

// Copy the last entry of a connection's provider error list into the
// connection's record, or into the record of a cursor opened on it. They
// raise a ComError when the list cannot be read; `written` tells whether the
// record was written before that, or at all.
void CaptureConnectionErrors(std::int32_t index, bool &written);
void CaptureCursorErrors(std::int32_t index, bool &written);

}  // namespace tessorin::core
