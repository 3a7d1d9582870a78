#include "connections/connections.h"

#include "core/errors.h"
#include "core/state.h"
#include "platform/ado_calls.h"
#include "platform/startup.h"

namespace tessorin::connections {
namespace {

using core::LibraryError;
using core::State;
using platform::ComError;
using platform::ScopedBstr;

// Captures the provider's errors into the slot's own record, then copies
// the reason into `global`: the provider's last error when it gave one, else
// the COM error itself.
void RecordForHost(core::ErrorRecord &global, std::int32_t index, const ComError &error) {
    core::ErrorRecord &own = State().connectionTable[index].error;
    std::int32_t captured = 0;
    try {
        if (State().connectionTable[index].connection) captured = core::CaptureConnectionErrors(index);
    } catch (const ComError &) {
        captured = 0;
    }
    if (captured > 0) global = own;
    else core::SetError(global, error);
}

}  // namespace

std::int32_t Connect(const char16_t *connection_string) {
    core::LibraryLockHolder hold;
    if (core::InitializationFailed()) return -1;
    core::ResetConnectionError(-1);
    const std::int32_t index = core::FindFreeConnectionSlot();
    if (index < 0) return -1;
    core::ConnectionSlot &slot = State().connectionTable[index];
    slot.connection.Reset();
    slot.id = index;
    try {
        platform::InitializeThread();
        platform::CreateConnection(slot.connection);
        ScopedBstr text(platform::calls::CopyText(connection_string));
        ScopedBstr user(platform::calls::CopyText(u""));
        ScopedBstr password(platform::calls::CopyText(u""));
        platform::calls::Open(platform::Require(slot.connection.Get()), text.Get(), user.Get(), password.Get(),
                              platform::adConnectUnspecified);
        return index;
    } catch (const ComError &error) {
        // The slot is free again at once, so the reason goes where the host
        // can read it: the library-wide record.
        RecordForHost(State().globalConnectionError, index, error);
        core::ReleaseConnectionSlot(index);
        return -1;
    }
}

void Disconnect(std::int32_t index) {
    core::ResetConnectionError(index);
    if (!core::ConnectionInUse(index)) {
        core::SetError(State().globalConnectionError, LibraryError::NoConnection);
        return;
    }
    core::ConnectionSlot &slot = State().connectionTable[index];
    if (!slot.connection) return;
    try {
        if (platform::calls::State(slot.connection.Get()) != platform::adStateOpen) return;
        platform::calls::Close(slot.connection.Get());
    } catch (const ComError &error) {
        // A connection that cannot be closed is of no further use; freeing the
        // slot releases what the provider holds.
        RecordForHost(State().globalConnectionError, index, error);
    }
    core::ReleaseConnectionSlot(index);
}

std::int32_t FirstConnection() noexcept {
    for (std::int32_t i = 0; i < core::kConnectionSlots; ++i)
        if (State().connectionTable[i].id != -1) return i;
    return -1;
}

bool Execute(std::int32_t index, const char16_t *statement) {
    core::ResetConnectionError(index);
    if (!core::ConnectionInUse(index)) {
        core::SetError(State().globalConnectionError, LibraryError::NoConnection);
        return false;
    }
    core::ConnectionSlot &slot = State().connectionTable[index];
    try {
        platform::Connection *connection = platform::Require(slot.connection.Get());
        platform::calls::Clear(platform::calls::GetErrors(connection).Get());
        ScopedBstr text(platform::calls::CopyText(statement));
        platform::calls::Execute(connection, text.Get(), platform::adExecuteNoRecords);
        return true;
    } catch (const ComError &) {
        try {
            if (slot.connection) core::CaptureConnectionErrors(index);
        } catch (const ComError &) {
        }
        return false;
    }
}

}  // namespace tessorin::connections
