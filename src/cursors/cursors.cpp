#include "cursors/cursors.h"

#include <optional>

#include "core/errors.h"
#include "core/export_steps.h"
#include "core/state.h"
#include "platform/ado/ado_calls.h"
#include "platform/os/message_box.h"

namespace tessorin::cursors {
namespace {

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

// Everything of an open that runs under the lock. A failure is left in
// `failure` for the box, which waits for no one while the lock is held.
std::int32_t OpenLocked(std::int32_t connection, const char16_t *statement,
                        std::optional<ComError> &failure) {
    core::LibraryLockHolder hold;
    core::ResetCursorError(-1);
    if (!core::BeginConnectionCall(connection)) return -1;
    const std::int32_t index = core::FindFreeCursorSlot();
    if (index < 0) {
        core::SetError(State().connectionTable[connection].error, core::LibraryError::NoFreeCursor);
        return -1;
    }
    core::CursorSlot &slot = State().cursorTable[index];
    slot.id.Store(index);
    core::SetLocale(core::TextLocale::Russian);
    bool cleared = false;
    try {
        platform::Connection *owner = State().connectionTable[connection].connection.Get();
        platform::calls::Clear(platform::calls::GetErrors(owner).Get());
        cleared = true;
        slot.heldRows = nullptr;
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
        // An uncleared list holds an earlier call's errors, which never
        // explain this failure.
        if (cleared)
            core::RecordConnectionFailure(connection, error);
        else
            core::SetError(State().connectionTable[connection].error, error);
        // The recordset stays in the slot until the slot is opened again.
        slot.connectionIndex = -1;
        slot.id.Store(-1);
        failure.emplace(error);
        return -1;
    }
}

}  // namespace

std::int32_t Open(std::int32_t connection, const char16_t *statement) {
    std::optional<ComError> failure;
    const std::int32_t index = OpenLocked(connection, statement, failure);
    if (failure) ShowOpenFailure(*failure);
    return index;
}

std::int32_t Rows(std::int32_t cursor) {
    core::CursorSlot *slot = core::BeginCursorCall(cursor);
    if (!slot) return 0;
    try {
        return platform::calls::RecordCount(slot->recordset.Get());
    } catch (const ComError &error) {
        core::SetError(slot->error, error);
        return 0;
    }
}

void Close(std::int32_t cursor) {
    core::LibraryLockHolder hold;
    core::CursorSlot *slot = core::BeginCursorCall(cursor);
    if (!slot) return;
    // A cursor whose recordset never opened (a statement without result
    // columns) is freed too: nothing else could ever free its slot.
    try {
        if (slot->recordset && platform::calls::State(slot->recordset.Get()) == platform::adStateOpen)
            platform::calls::Close(slot->recordset.Get());
    } catch (const ComError &error) {
        // The cursor stays in use, so its own record can say why.
        core::RecordCursorFailure(cursor, error);
        return;
    }
    core::ReleaseCursorSlot(cursor);
}

bool FetchRow(std::int32_t cursor) {
    core::CursorSlot *slot = core::BeginCursorCall(cursor);
    if (!slot) return false;
    try {
        if (slot->firstFetch) {
            slot->firstFetch = 0;
            platform::calls::MoveFirst(slot->recordset.Get());
            if (platform::HeldRows *rows = slot->recordset->Held()) {
                slot->fieldCount = rows->Columns();
                slot->heldRows = rows;
                return true;
            }
            platform::RefPtr<platform::Fields> fields = platform::calls::GetFields(slot->recordset.Get());
            slot->fieldCount = platform::calls::Count(fields.Get());
            return true;
        }
        if (platform::HeldRows *rows = slot->heldRows) [[likely]] {
            switch (rows->Next()) {
                case platform::HeldRows::Move::OnRow:
                    return true;
                case platform::HeldRows::Move::PastLast:
                    core::SetError(slot->error, core::LibraryError::LastRecord);
                    return false;
                case platform::HeldRows::Move::Unread:
                    break;
            }
        }
        platform::calls::MoveNext(slot->recordset.Get());
        if (platform::calls::Eof(slot->recordset.Get()) == platform::VARIANT_TRUE) {
            core::SetError(slot->error, core::LibraryError::LastRecord);
            return false;
        }
        return true;
    } catch (const ComError &error) {
        core::RecordCursorFailure(cursor, error);
        return false;
    }
}

}  // namespace tessorin::cursors
