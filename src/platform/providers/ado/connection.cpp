#include "platform/providers/ado/connection.h"

#include <new>

#include "platform/ado/error_collection.h"
#include "platform/com/error_info.h"
#include "platform/providers/ado/check.h"
#include "platform/providers/ado/factory.h"
#include "platform/providers/ado/recordset.h"
#include "platform/providers/ado/values.h"

namespace tessorin::platform::ado {
namespace {

class AdoError final : public Error {
public:
    AdoError(ComRef<::ADOError> error, HRESULT failure) noexcept
        : error_(std::move(error)), failure_(failure) {}

    HRESULT get_Description(BSTR *description) noexcept override {
        ForgetErrorInfo();
        if (!description) return E_POINTER;
        *description = nullptr;
        ::BSTR text = nullptr;
        const HRESULT hr = Checked(error_->get_Description(&text), error_.Get(), kErrorId);
        if (Failed(hr)) return hr;
        const HRESULT copied = FromSystemString(text, description);
        ::SysFreeString(text);
        return copied;
    }
    HRESULT get_NativeError(std::int32_t *native) noexcept override {
        ForgetErrorInfo();
        if (!native) return E_POINTER;
        long n = 0;
        const HRESULT hr = Checked(error_->get_NativeError(&n), error_.Get(), kErrorId);
        if (Succeeded(hr)) *native = n;
        return hr;
    }
    // ADO is not asked (its Number is not among the calls the library makes): the entry belongs to
    // the connection's last failure.
    HRESULT get_Number(HRESULT *number) noexcept override {
        if (!number) return E_POINTER;
        *number = failure_;
        return S_OK;
    }

private:
    ComRef<::ADOError> error_;
    HRESULT failure_;
};

class AdoErrors final : public Errors {
public:
    AdoErrors(ComRef<::ADOErrors> errors, HRESULT failure) noexcept
        : errors_(std::move(errors)), failure_(failure) {}

    HRESULT Clear() noexcept override {
        ForgetErrorInfo();
        return Checked(errors_->Clear(), errors_.Get(), kErrorsId);
    }
    HRESULT get_Count(std::int32_t *count) noexcept override {
        ForgetErrorInfo();
        if (!count) return E_POINTER;
        long n = 0;
        const HRESULT hr = Checked(errors_->get_Count(&n), errors_.Get(), kErrorsId);
        if (Succeeded(hr)) *count = n;
        return hr;
    }
    HRESULT get_Item(const VARIANT &index, RefPtr<Error> &item) noexcept override {
        ForgetErrorInfo();
        item.Reset();
        ::VARIANT position;
        if (const HRESULT hr = ToSystemVariant(index, &position); Failed(hr)) return hr;
        ComRef<::ADOError> error;
        const HRESULT hr = Checked(errors_->get_Item(position, error.Out()), errors_.Get(), kErrorsId);
        ::VariantClear(&position);
        if (Failed(hr)) return hr;
        if (!error) return E_POINTER;
        try {
            item = MakeRef<AdoError>(std::move(error), failure_);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    ComRef<::ADOErrors> errors_;
    HRESULT failure_;
};

}  // namespace

HRESULT CreateObject(const ::GUID &cls, const ::GUID &iid, void **out) noexcept {
    *out = nullptr;
    ComRef<::IUnknown> unknown;
    if (const HRESULT hr = ::CoCreateInstance(cls, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.OutVoid());
        Failed(hr))
        return hr;
    if (!unknown) return E_POINTER;
    if (const HRESULT hr = ::OleRun(unknown.Get()); Failed(hr)) return hr;
    return unknown->QueryInterface(iid, out);
}

HRESULT AdoConnection::Open(BSTR connection_string, BSTR user, BSTR password, std::int32_t options) noexcept {
    ForgetErrorInfo();
    if (!connection_)
        if (const HRESULT hr = CreateObject(kConnectionClass, kConnectionId, connection_.OutVoid());
            Failed(hr))
            return Note(hr);
    const SystemString text(connection_string), name(user), secret(password);
    if (!text.Made() || !name.Made() || !secret.Made()) return E_OUTOFMEMORY;
    return Note(Checked(connection_->Open(text.Get(), name.Get(), secret.Get(), options), connection_.Get(),
                        kConnectionId));
}

HRESULT AdoConnection::get_State(std::int32_t *state) noexcept {
    ForgetErrorInfo();
    if (!state) return E_POINTER;
    *state = adStateClosed;
    if (!connection_) return S_OK;
    long s = adStateClosed;
    const HRESULT hr = Checked(connection_->get_State(&s), connection_.Get(), kConnectionId);
    if (Succeeded(hr)) *state = s;
    return Note(hr);
}

HRESULT AdoConnection::Close() noexcept {
    ForgetErrorInfo();
    if (!connection_ || Unloading()) return S_OK;
    return Note(Checked(connection_->Close(), connection_.Get(), kConnectionId));
}

HRESULT AdoConnection::Execute(BSTR command_text, VARIANT * /*records_affected*/, std::int32_t options,
                               RefPtr<Recordset> &result) noexcept {
    ForgetErrorInfo();
    result.Reset();
    if (!connection_) return E_UNEXPECTED;
    const SystemString text(command_text);
    if (!text.Made()) return E_OUTOFMEMORY;
    // No count is asked for; a recordset that comes back is not read.
    ComRef<::_ADORecordset> rows;
    return Note(Checked(connection_->Execute(text.Get(), nullptr, options, rows.Out()), connection_.Get(),
                        kConnectionId));
}

HRESULT AdoConnection::get_Errors(RefPtr<Errors> &errors) noexcept {
    ForgetErrorInfo();
    errors.Reset();
    try {
        // ADO never made: nothing to tell beyond the status.
        if (!connection_) {
            errors = MakeRef<ErrorCollection>();
            return S_OK;
        }
        ComRef<::ADOErrors> list;
        const HRESULT hr = Checked(connection_->get_Errors(list.Out()), connection_.Get(), kConnectionId);
        if (Failed(hr)) return hr;
        if (!list) return E_POINTER;
        errors = MakeRef<AdoErrors>(std::move(list), last_failure_);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT AdoConnection::OpenRecordset(BSTR source, std::int32_t cursor_type, std::int32_t lock_type,
                                     std::int32_t options, RefPtr<Recordset> &result) noexcept {
    ForgetErrorInfo();
    result.Reset();
    if (!connection_) return E_UNEXPECTED;
    // A thread that never connected has no COM yet.
    StartThreadOnce();
    ComRef<::_ADORecordset> recordset;
    if (const HRESULT hr = CreateObject(kRecordsetClass, kRecordsetId, recordset.OutVoid()); Failed(hr))
        return Note(hr);
    ::VARIANT statement;
    ::VariantInit(&statement);
    statement.vt = VT_BSTR;
    const SystemString text(source);
    if (!text.Made()) return E_OUTOFMEMORY;
    statement.bstrVal = text.Get();
    ::VARIANT active;
    ::VariantInit(&active);
    active.vt = VT_DISPATCH;
    active.pdispVal = connection_.Get();
    const HRESULT hr = Checked(recordset->Open(statement, active, static_cast<::CursorTypeEnum>(cursor_type),
                                               static_cast<::LockTypeEnum>(lock_type), options),
                               recordset.Get(), kRecordsetId);
    if (Failed(hr)) return Note(hr);
    try {
        result = MakeRef<AdoRecordset>(std::move(recordset));
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return hr;
}

HRESULT CreateAdoConnection(RefPtr<Connection> &out) noexcept {
    try {
        out = MakeRef<AdoConnection>();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace tessorin::platform::ado
