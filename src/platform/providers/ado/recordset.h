// A recordset of the system's ADO behind the library's Recordset, with its
// Fields and Field objects.
#pragma once

#include "platform/ado/ado.h"
#include "platform/providers/ado/handles.h"

namespace tessorin::platform::ado {

class AdoRecordset final : public Recordset {
public:
    explicit AdoRecordset(ComRef<::_ADORecordset> recordset) noexcept : recordset_(std::move(recordset)) {}

    // The library opens its recordsets through the connection (OpenRecordset).
    HRESULT Open(const VARIANT &, const VARIANT &, std::int32_t, std::int32_t,
                 std::int32_t) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT get_State(std::int32_t *state) noexcept override;
    HRESULT Close() noexcept override;
    HRESULT get_RecordCount(std::int32_t *count) noexcept override;
    HRESULT MoveFirst() noexcept override;
    HRESULT MoveNext() noexcept override;
    HRESULT get_EOF(VARIANT_BOOL *eof) noexcept override;
    HRESULT get_Fields(RefPtr<Fields> &fields) noexcept override;

private:
    ComRef<::_ADORecordset> recordset_;
};

}  // namespace tessorin::platform::ado
