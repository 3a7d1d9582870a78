#include "connections/connections.h"

#include "core/errors.h"
#include "core/export_steps.h"
#include "core/state.h"
#include "platform/ado/ado_calls.h"
#include "platform/com/startup.h"

namespace tessorin::connections {
namespace {

using core::State;
using platform::ComError;
using platform::ScopedBstr;

// A slot freed at once after a failure cannot answer the getters, so its
// account goes to the library-wide record too.
void RecordForFreedSlot(std::int32_t index, const ComError &error) noexcept {
    core::RecordConnectionFailure(index, error);
    State().globalConnectionError = State().connectionTable[index].error;
}

}  // namespace

std::int32_t Connect(const char16_t *connection_string) {
    core::LibraryLockHolder hold;
    if (core::InitializationFailed()) return -1;
    core::ResetConnectionError(-1);
    const std::int32_t index = core::FindFreeConnectionSlot();
    if (index < 0) {
        core::SetError(State().globalConnectionError, core::LibraryError::NoFreeConnection);
        return -1;
    }
    core::ConnectionSlot &slot = State().connectionTable[index];
    slot.connection.Reset();
    slot.id.Store(index);
    try {
        // Its answer is not the connect's: a provider that needs COM reports what is missing.
        platform::StartThread();
        platform::CreateConnection(slot.connection);
        ScopedBstr text(platform::calls::CopyText(connection_string));
        ScopedBstr user(platform::calls::CopyText(u""));
        ScopedBstr password(platform::calls::CopyText(u""));
        platform::calls::Open(platform::Require(slot.connection.Get()), text.Get(), user.Get(),
                              password.Get(), platform::adConnectUnspecified);
        return index;
    } catch (const ComError &error) {
        RecordForFreedSlot(index, error);
        core::ReleaseConnectionSlot(index);
        return -1;
    }
}

void Disconnect(std::int32_t index) {
    core::ConnectionSlot *slot = core::BeginConnectionCall(index);
    if (!slot || !slot->connection) return;
    try {
        if (platform::calls::State(slot->connection.Get()) != platform::adStateOpen) return;
        platform::calls::Close(slot->connection.Get());
    } catch (const ComError &error) {
        // A connection that cannot be closed is of no further use; freeing the
        // slot releases what the provider holds.
        RecordForFreedSlot(index, error);
    }
    core::ReleaseConnectionSlot(index);
}

std::int32_t FirstConnection() noexcept {
    for (std::int32_t i = 0; i < core::kConnectionSlots; ++i)
        if (State().connectionTable[i].id.InUse()) return i;
    return -1;
}

bool Execute(std::int32_t index, const char16_t *statement) {
    core::ConnectionSlot *slot = core::BeginConnectionCall(index);
    if (!slot) return false;
    bool cleared = false;
    try {
        platform::Connection *connection = platform::Require(slot->connection.Get());
        platform::calls::Clear(platform::calls::GetErrors(connection).Get());
        cleared = true;
        ScopedBstr text(platform::calls::CopyText(statement));
        platform::calls::Execute(connection, text.Get(), platform::adExecuteNoRecords);
        return true;
    } catch (const ComError &error) {
        // An uncleared list holds an earlier call's errors, which never
        // explain this failure.
        if (cleared)
            core::RecordConnectionFailure(index, error);
        else
            core::SetError(slot->error, error);
        return false;
    }
}

}  // namespace tessorin::connections
