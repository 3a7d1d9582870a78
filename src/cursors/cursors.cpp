#include "cursors/cursors.h"

#include "core/errors.h"
#include "core/state.h"
#include "platform/ado_calls.h"
#include "platform/message_box.h"

namespace tessorin::cursors {
namespace {

using core::LibraryError;
using core::State;
using platform::ComError;
using platform::ScopedVariant;

void ShowOpenFailure(const ComError &error) {
    std::optional<std::u16string> caption;
    try {
        caption = error.Description();
    } catch (...) {
        caption.reset();
    }
    platform::ShowMessageBox(error.ErrorMessage(), caption ? caption->c_str() : nullptr);
}

// The provider's last error when the connection's list has one, else the
// COM error itself.
void RecordCursorFailure(std::int32_t cursor, const ComError &error) {
    std::int32_t captured = 0;
    try {
        captured = core::CaptureCursorErrors(cursor);
    } catch (const ComError &) {
        captured = 0;
    }
    if (captured == 0) core::SetError(State().cursorTable[cursor].error, error);
}

}  // namespace

std::int32_t Open(std::int32_t connection, const char16_t *statement) {
    core::LibraryLockHolder hold;
    core::ResetCursorError(-1);
    core::ResetConnectionError(connection);
    if (!core::ConnectionInUse(connection)) {
        core::SetError(State().globalConnectionError, LibraryError::NoConnection);
        return -1;
    }
    const std::int32_t index = core::FindFreeCursorSlot();
    if (index < 0) return -1;
    core::CursorSlot &slot = State().cursorTable[index];
    slot.id = index;
    core::SetLocale(core::TextLocale::Russian);
    try {
        platform::Connection *owner = State().connectionTable[connection].connection.Get();
        platform::calls::Clear(platform::calls::GetErrors(owner).Get());
        slot.recordset.Reset();
        if (const platform::HRESULT hr = platform::CreateRecordset(slot.recordset); platform::Failed(hr))
            platform::Raise(hr);
        ScopedVariant source;
        source.Get().vt = platform::VT_BSTR;
        source.Get().bstrVal = platform::calls::CopyText(statement);
        ScopedVariant active_connection;
        active_connection.Get().vt = platform::VT_DISPATCH;
        active_connection.Get().pdispVal = platform::Require(owner);
        owner->AddRef();
        platform::calls::Open(platform::Require(slot.recordset.Get()), source.Get(), active_connection.Get(),
                              platform::adOpenStatic, platform::adLockReadOnly, 0);
        slot.connectionIndex = connection;
        return index;
    } catch (const ComError &error) {
        ShowOpenFailure(error);
        try {
            core::CaptureConnectionErrors(connection);
        } catch (const ComError &) {
        }
        // The recordset stays in the slot until the slot is opened again.
        slot.id = -1;
        slot.connectionIndex = -1;
        return -1;
    }
}

std::int32_t Rows(std::int32_t cursor) {
    core::ResetCursorError(cursor);
    if (!core::CursorInUse(cursor)) {
        core::SetError(State().globalCursorError, LibraryError::WrongCursor);
        return 0;
    }
    core::CursorSlot &slot = State().cursorTable[cursor];
    try {
        return platform::calls::RecordCount(slot.recordset.Get());
    } catch (const ComError &error) {
        core::SetError(slot.error, error);
        return 0;
    }
}

void Close(std::int32_t cursor) {
    core::LibraryLockHolder hold;
    core::ResetCursorError(cursor);
    if (!core::CursorInUse(cursor)) {
        core::SetError(State().globalCursorError, LibraryError::WrongCursor);
        return;
    }
    core::CursorSlot &slot = State().cursorTable[cursor];
    if (!slot.recordset) return;
    try {
        if (platform::calls::State(slot.recordset.Get()) != platform::adStateOpen) return;
        platform::calls::Close(slot.recordset.Get());
    } catch (const ComError &error) {
        // The cursor stays in use, so its own record can say why.
        RecordCursorFailure(cursor, error);
        return;
    }
    core::ReleaseCursorSlot(cursor);
}

bool FetchRow(std::int32_t cursor) {
    core::ResetCursorError(cursor);
    if (!core::CursorInUse(cursor)) {
        core::SetError(State().globalCursorError, LibraryError::WrongCursor);
        return false;
    }
    core::CursorSlot &slot = State().cursorTable[cursor];
    try {
        if (slot.firstFetch) {
            slot.firstFetch = 0;
            platform::calls::MoveFirst(slot.recordset.Get());
            platform::RefPtr<platform::Fields> fields = platform::calls::GetFields(slot.recordset.Get());
            slot.fieldCount = platform::calls::Count(fields.Get());
            return true;
        }
        platform::calls::MoveNext(slot.recordset.Get());
        if (platform::calls::Eof(slot.recordset.Get()) == platform::VARIANT_TRUE) {
            core::SetError(slot.error, LibraryError::LastRecord);
            return false;
        }
        return true;
    } catch (const ComError &error) {
        try {
            core::CaptureCursorErrors(cursor);
        } catch (const ComError &) {
            // The list could not be read (its connection may be gone): the
            // failure itself is the best account left.
            core::SetError(slot.error, error);
        }
        return false;
    }
}

}  // namespace tessorin::cursors
