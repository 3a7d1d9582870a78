#include "platform/statement_connection.h"

#include <limits>

#include "platform/error_info.h"
#include "platform/object_state.h"

namespace tessorin::platform {
namespace {

constexpr std::int32_t kOptionUnspecified = -1;

void SetRecordsAffected(VARIANT *out, std::int64_t changes) noexcept {
    if (!out) return;
    // An out parameter: whatever it held is not ours to free.
    VariantInit(out);
    out->vt = VT_I4;
    out->lVal = changes > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                   : static_cast<std::int32_t>(changes);
}

}  // namespace

StatementConnection::StatementConnection() : errors_(MakeRef<ErrorCollection>()) {}

HRESULT StatementConnection::Execute(BSTR command_text, VARIANT *records_affected, std::int32_t options,
                                     RefPtr<Recordset> &result) noexcept {
    result.Reset();
    if (!IsOpen()) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    std::int64_t changes = 0;
    const HRESULT hr = options != kOptionUnspecified && (options & adExecuteNoRecords)
                           ? RunDiscardingRows(BstrView(command_text), changes)
                           : OpenRows(command_text, result, changes);
    if (Failed(hr)) return hr;
    SetRecordsAffected(records_affected, changes);
    return S_OK;
}

HRESULT StatementConnection::get_Errors(RefPtr<Errors> &errors) noexcept {
    errors = RefPtr<Errors>::Share(errors_.Get());
    return S_OK;
}

HRESULT StatementConnection::OpenRecordset(BSTR source, std::int32_t /*cursor_type*/,
                                           std::int32_t /*lock_type*/, std::int32_t /*options*/,
                                           RefPtr<Recordset> &result) noexcept {
    result.Reset();
    if (!IsOpen()) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    std::int64_t changes = 0;
    return OpenRows(source, result, changes);
}

}  // namespace tessorin::platform
