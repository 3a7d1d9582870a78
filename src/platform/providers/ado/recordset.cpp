#include "platform/providers/ado/recordset.h"

#include <limits>
#include <new>

#include "platform/com/error_info.h"
#include "platform/providers/ado/check.h"
#include "platform/providers/ado/values.h"

namespace tessorin::platform::ado {
namespace {

class AdoField final : public Field {
public:
    explicit AdoField(ComRef<::ADOField> field) noexcept : field_(std::move(field)) {}

    HRESULT get_Value(VARIANT *value) noexcept override {
        ForgetErrorInfo();
        if (!value) return E_POINTER;
        ::VARIANT v;
        ::VariantInit(&v);
        const HRESULT hr = Checked(field_->get_Value(&v), field_.Get(), kFieldId);
        if (Failed(hr)) return hr;
        const HRESULT copied = FromSystemVariant(v, value);
        ::VariantClear(&v);
        return copied;
    }

private:
    ComRef<::ADOField> field_;
};

class AdoFields final : public Fields {
public:
    explicit AdoFields(ComRef<::ADOFields> fields) noexcept : fields_(std::move(fields)) {}

    HRESULT get_Count(std::int32_t *count) noexcept override {
        ForgetErrorInfo();
        if (!count) return E_POINTER;
        long n = 0;
        const HRESULT hr = Checked(fields_->get_Count(&n), fields_.Get(), kFieldsId);
        if (Succeeded(hr)) *count = n;
        return hr;
    }

    HRESULT get_Item(const VARIANT &index, RefPtr<Field> &item) noexcept override {
        ForgetErrorInfo();
        item.Reset();
        ::VARIANT position;
        if (const HRESULT hr = ToSystemVariant(index, &position); Failed(hr)) return hr;
        ComRef<::ADOField> field;
        const HRESULT hr = Checked(fields_->get_Item(position, field.Out()), fields_.Get(), kFieldsId);
        ::VariantClear(&position);
        if (Failed(hr)) return hr;
        if (!field) return E_POINTER;
        try {
            item = MakeRef<AdoField>(std::move(field));
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    ComRef<::ADOFields> fields_;
};

}  // namespace

HRESULT AdoRecordset::get_State(std::int32_t *state) noexcept {
    ForgetErrorInfo();
    if (!state) return E_POINTER;
    long s = adStateClosed;
    const HRESULT hr = Checked(recordset_->get_State(&s), recordset_.Get(), kRecordsetId);
    if (Succeeded(hr)) *state = s;
    return hr;
}

HRESULT AdoRecordset::Close() noexcept {
    ForgetErrorInfo();
    if (Unloading()) return S_OK;
    return Checked(recordset_->Close(), recordset_.Get(), kRecordsetId);
}

HRESULT AdoRecordset::get_RecordCount(std::int32_t *count) noexcept {
    ForgetErrorInfo();
    if (!count) return E_POINTER;
    // A 64-bit ADO counts in 64 bits.
    ADO_LONGPTR n = 0;
    const HRESULT hr = Checked(recordset_->get_RecordCount(&n), recordset_.Get(), kRecordsetId);
    if (Failed(hr)) return hr;
    *count = n > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(n);
    return hr;
}

HRESULT AdoRecordset::MoveFirst() noexcept {
    ForgetErrorInfo();
    return Checked(recordset_->MoveFirst(), recordset_.Get(), kRecordsetId);
}

HRESULT AdoRecordset::MoveNext() noexcept {
    ForgetErrorInfo();
    return Checked(recordset_->MoveNext(), recordset_.Get(), kRecordsetId);
}

HRESULT AdoRecordset::get_EOF(VARIANT_BOOL *eof) noexcept {
    ForgetErrorInfo();
    if (!eof) return E_POINTER;
    ::VARIANT_BOOL b = 0;
    const HRESULT hr = Checked(recordset_->get_EOF(&b), recordset_.Get(), kRecordsetId);
    if (Succeeded(hr)) *eof = b;
    return hr;
}

HRESULT AdoRecordset::get_Fields(RefPtr<Fields> &fields) noexcept {
    ForgetErrorInfo();
    fields.Reset();
    ComRef<::ADOFields> f;
    const HRESULT hr = Checked(recordset_->get_Fields(f.Out()), recordset_.Get(), kRecordsetId);
    if (Failed(hr)) return hr;
    if (!f) return E_POINTER;
    try {
        fields = MakeRef<AdoFields>(std::move(f));
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace tessorin::platform::ado
