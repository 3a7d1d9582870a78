// A connection of the system's ADO: its _Connection, called through its
// vtable, behind the library's Connection.
#pragma once

#include "platform/ado/ado.h"
#include "platform/providers/ado/handles.h"

namespace tessorin::platform::ado {

class AdoConnection final : public Connection {
public:
    HRESULT Open(BSTR connection_string, BSTR user, BSTR password, std::int32_t options) noexcept override;
    HRESULT get_State(std::int32_t *state) noexcept override;
    HRESULT Close() noexcept override;
    HRESULT Execute(BSTR command_text, VARIANT *records_affected, std::int32_t options,
                    RefPtr<Recordset> &result) noexcept override;
    HRESULT get_Errors(RefPtr<Errors> &errors) noexcept override;
    HRESULT OpenRecordset(BSTR source, std::int32_t cursor_type, std::int32_t lock_type, std::int32_t options,
                          RefPtr<Recordset> &result) noexcept override;

private:
    // The status of the last failing call, which ADO's error entries belong to.
    HRESULT Note(HRESULT status) noexcept {
        if (Failed(status)) last_failure_ = status;
        return status;
    }

    ComRef<::_ADOConnection> connection_;
    HRESULT last_failure_ = E_FAIL;
};

// An instance of ADO's class `cls` (CoCreateInstance with no outer object,
// CLSCTX_ALL, asked for IUnknown), run (OleRun) and asked for `iid`.
HRESULT CreateObject(const ::GUID &cls, const ::GUID &iid, void **out) noexcept;

}  // namespace tessorin::platform::ado
