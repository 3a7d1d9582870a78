#include "support/fake_provider.h"

#include <algorithm>
#include <memory>

#include "platform/ado/error_collection.h"
#include "platform/ado/provider.h"
#include "platform/com/error_info.h"
#include "platform/providers/snapshot.h"
#include "support/test_seams.h"

namespace tessorin::testing {

using namespace platform;

FakeValue::FakeValue(const VARIANT &v) {
    VariantInit(&v_);
    VariantCopy(&v_, &v);
}
FakeValue::FakeValue(const FakeValue &other) : FakeValue(other.v_) {}
FakeValue &FakeValue::operator=(const FakeValue &other) {
    VariantCopy(&v_, &other.v_);
    return *this;
}

namespace {

template <class Fill>
FakeValue Make(VARTYPE vt, Fill fill) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    fill(v);
    FakeValue value(v);
    VariantClear(&v);
    return value;
}

}  // namespace

FakeValue Empty() {
    return FakeValue();
}
FakeValue Null() {
    return Make(VT_NULL, [](VARIANT &) {});
}
FakeValue I2(std::int16_t x) {
    return Make(VT_I2, [&](VARIANT &v) { v.iVal = x; });
}
FakeValue I4(std::int32_t x) {
    return Make(VT_I4, [&](VARIANT &v) { v.lVal = x; });
}
FakeValue R4(float x) {
    return Make(VT_R4, [&](VARIANT &v) { v.fltVal = x; });
}
FakeValue R8(double x) {
    return Make(VT_R8, [&](VARIANT &v) { v.dblVal = x; });
}
FakeValue Cy(std::int64_t x) {
    return Make(VT_CY, [&](VARIANT &v) { v.cyVal.int64 = x; });
}
FakeValue Decimal(std::uint64_t magnitude, std::uint8_t scale, bool negative) {
    return Make(VT_DECIMAL, [&](VARIANT &v) {
        v.decVal.lo64 = magnitude;
        v.decVal.scale = scale;
        v.decVal.sign = negative ? DECIMAL_NEG : 0;
    });
}
FakeValue Date(double x) {
    return Make(VT_DATE, [&](VARIANT &v) { v.date = x; });
}
FakeValue Text(std::u16string_view x) {
    return Make(VT_BSTR, [&](VARIANT &v) {
        v.bstrVal = SysAllocStringLen(x.data(), static_cast<std::uint32_t>(x.size()));
    });
}
FakeValue NullText() {
    return Make(VT_BSTR, [](VARIANT &v) { v.bstrVal = nullptr; });
}
FakeValue Bool(bool x) {
    return Make(VT_BOOL, [&](VARIANT &v) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; });
}
FakeValue Bytes(std::vector<std::uint8_t> bytes) {
    return Make(VT_ARRAY | VT_UI1, [&](VARIANT &v) {
        v.parray = SafeArrayCreateBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    });
}
FakeValue OfType(VARTYPE vt) {
    return Make(vt, [](VARIANT &) {});
}

int FakeScript::CallCount(const std::string &operation) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), operation));
}

FakeScript &Script() {
    static FakeScript script;
    return script;
}

void ResetScript() {
    Script() = FakeScript();
}

namespace {

class FakeConnection;

// Logs the call and answers the fault scripted for it, if it fires now.
HRESULT Enter(const std::string &operation, ErrorCollection *errors) {
    FakeScript &script = Script();
    script.calls.push_back(operation);
    auto it = script.faults.find(operation);
    if (it == script.faults.end()) return S_OK;
    const FakeFault &fault = it->second;
    if (fault.nth != 0 && fault.nth != script.CallCount(operation)) return S_OK;
    if (errors && !fault.errors.empty()) {
        errors->Clear();
        for (const FakeError &e : fault.errors) errors->Add(e.native, e.description, fault.status);
    }
    if (fault.errorInfo) {
        std::optional<std::u16string> description = fault.errors.empty()
                                                        ? std::optional<std::u16string>(u"Fake failure.")
                                                        : fault.errors.front().description;
        SetErrorInfo(MakeRef<DescribedErrorInfo>(description));
    } else {
        SetErrorInfo(nullptr);
    }
    return fault.status;
}

template <class Base>
class FakeObject : public Base {
public:
    HRESULT InterfaceSupportsErrorInfo(InterfaceId) noexcept override { return Script().supportsErrorInfo; }
};

class FakeErrorEntry final : public FakeObject<Error> {
public:
    explicit FakeErrorEntry(RefPtr<Error> inner) : inner_(std::move(inner)) {}
    HRESULT get_Description(BSTR *d) noexcept override {
        if (HRESULT hr = Enter("Error.Description", nullptr); Failed(hr)) return hr;
        return inner_->get_Description(d);
    }
    HRESULT get_NativeError(std::int32_t *n) noexcept override {
        if (HRESULT hr = Enter("Error.NativeError", nullptr); Failed(hr)) return hr;
        return inner_->get_NativeError(n);
    }
    HRESULT get_Number(HRESULT *n) noexcept override {
        if (HRESULT hr = Enter("Error.Number", nullptr); Failed(hr)) return hr;
        return inner_->get_Number(n);
    }

private:
    RefPtr<Error> inner_;
};

class FakeErrors final : public FakeObject<Errors> {
public:
    explicit FakeErrors(RefPtr<ErrorCollection> list) : list_(std::move(list)) {}
    HRESULT Clear() noexcept override {
        if (HRESULT hr = Enter("Errors.Clear", nullptr); Failed(hr)) return hr;
        return list_->Clear();
    }
    HRESULT get_Count(std::int32_t *count) noexcept override {
        if (HRESULT hr = Enter("Errors.Count", nullptr); Failed(hr)) return hr;
        return list_->get_Count(count);
    }
    HRESULT get_Item(const VARIANT &index, RefPtr<Error> &item) noexcept override {
        Script().calls.push_back(index.vt == VT_INT ? "Errors.Item(VT_INT)" : "Errors.Item(other)");
        if (HRESULT hr = Enter("Errors.Item", nullptr); Failed(hr)) return hr;
        RefPtr<Error> inner;
        if (HRESULT hr = list_->get_Item(index, inner); Failed(hr)) return hr;
        item = MakeRef<FakeErrorEntry>(std::move(inner));
        return S_OK;
    }

private:
    RefPtr<ErrorCollection> list_;
};

struct Rowset : Unknown {
    std::vector<std::vector<FakeValue>> rows;
    std::int32_t position = 0;
};

class FakeField final : public FakeObject<Field> {
public:
    FakeField(RefPtr<Rowset> rowset, std::int32_t column) : rowset_(std::move(rowset)), column_(column) {}
    HRESULT get_Value(VARIANT *value) noexcept override {
        if (HRESULT hr = Enter("Field.Value", nullptr); Failed(hr)) return hr;
        const auto &rows = rowset_->rows;
        const auto position = static_cast<std::size_t>(rowset_->position);
        if (position >= rows.size()) return FailWith(ADO_E_NO_CURRENT_RECORD, u"No current row.");
        if (static_cast<std::size_t>(column_) >= rows[position].size()) {
            VariantInit(value);
            return S_OK;
        }
        return VariantCopy(value, &rows[position][static_cast<std::size_t>(column_)].Get());
    }

private:
    RefPtr<Rowset> rowset_;
    std::int32_t column_;
};

class FakeFields final : public FakeObject<Fields> {
public:
    FakeFields(RefPtr<Rowset> rowset, std::int32_t count) : rowset_(std::move(rowset)), count_(count) {}
    HRESULT get_Count(std::int32_t *count) noexcept override {
        if (HRESULT hr = Enter("Fields.Count", nullptr); Failed(hr)) return hr;
        *count = count_;
        return S_OK;
    }
    HRESULT get_Item(const VARIANT &index, RefPtr<Field> &item) noexcept override {
        Script().calls.push_back(index.vt == VT_I4 ? "Fields.Item(VT_I4)" : "Fields.Item(other)");
        if (HRESULT hr = Enter("Fields.Item", nullptr); Failed(hr)) return hr;
        std::int64_t position = 0;
        if (!IndexFromVariant(index, &position) || position < 0 || position >= count_)
            return FailWith(ADO_E_ITEM_NOT_FOUND, u"No such field.");
        item = MakeRef<FakeField>(rowset_, static_cast<std::int32_t>(position));
        return S_OK;
    }

private:
    RefPtr<Rowset> rowset_;
    std::int32_t count_;
};

class FakeConnection final : public FakeObject<Connection> {
public:
    HRESULT Open(BSTR cs, BSTR, BSTR, std::int32_t) noexcept override {
        Script().statements.emplace_back(BstrView(cs));
        if (HRESULT hr = Enter("Connection.Open", errors_.Get()); Failed(hr)) return hr;
        open_ = true;
        AddStanding();
        return S_OK;
    }
    HRESULT get_State(std::int32_t *state) noexcept override {
        if (HRESULT hr = Enter("Connection.State", errors_.Get()); Failed(hr)) return hr;
        *state = open_ ? Script().connectionState : adStateClosed;
        return S_OK;
    }
    HRESULT Close() noexcept override {
        if (HRESULT hr = Enter("Connection.Close", errors_.Get()); Failed(hr)) return hr;
        open_ = false;
        closed_ = true;
        return S_OK;
    }
    HRESULT Execute(BSTR text, VARIANT *, std::int32_t, RefPtr<Recordset> &result) noexcept override {
        Script().statements.emplace_back(BstrView(text));
        if (HRESULT hr = Enter("Connection.Execute", errors_.Get()); Failed(hr)) return hr;
        AddStanding();
        result.Reset();
        return S_OK;
    }
    HRESULT get_Errors(RefPtr<Errors> &errors) noexcept override {
        if (HRESULT hr = Enter("Connection.Errors", nullptr); Failed(hr)) return hr;
        if (Script().nullErrors)
            errors.Reset();
        else
            errors = MakeRef<FakeErrors>(errors_);
        return S_OK;
    }
    HRESULT OpenRecordset(BSTR source, std::int32_t, std::int32_t, std::int32_t,
                          RefPtr<Recordset> &result) noexcept override;

    bool Closed() const { return closed_; }
    ErrorCollection *ErrorList() const { return errors_.Get(); }

private:
    void AddStanding() {
        for (const FakeError &e : Script().standingErrors) errors_->Add(e.native, e.description);
    }

    RefPtr<ErrorCollection> errors_ = MakeRef<ErrorCollection>();
    bool open_ = false;
    bool closed_ = false;
};

class FakeRecordset final : public FakeObject<Recordset> {
public:
    explicit FakeRecordset(RefPtr<FakeConnection> connection) : connection_(std::move(connection)) {
        const FakeScript &script = Script();
        rowset_->rows = script.rows;
        field_count_ = script.fieldCount.value_or(
            script.rows.empty() ? 0 : static_cast<std::int32_t>(script.rows[0].size()));
        record_count_ = script.recordCount.value_or(static_cast<std::int32_t>(script.rows.size()));
        state_ = script.recordsetState;
        closes_with_connection_ = script.recordsetsCloseWithConnection;
    }
    HRESULT Open(const VARIANT &, const VARIANT &, std::int32_t, std::int32_t,
                 std::int32_t) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT get_State(std::int32_t *state) noexcept override {
        if (HRESULT hr = Enter("Recordset.State", connection_->ErrorList()); Failed(hr)) return hr;
        *state = closes_with_connection_ && connection_->Closed() ? adStateClosed : state_;
        return S_OK;
    }
    HRESULT Close() noexcept override {
        if (HRESULT hr = Enter("Recordset.Close", connection_->ErrorList()); Failed(hr)) return hr;
        state_ = adStateClosed;
        return S_OK;
    }
    HRESULT get_RecordCount(std::int32_t *count) noexcept override {
        if (HRESULT hr = Enter("Recordset.RecordCount", connection_->ErrorList()); Failed(hr)) return hr;
        *count = record_count_;
        return S_OK;
    }
    HRESULT MoveFirst() noexcept override {
        if (HRESULT hr = Enter("Recordset.MoveFirst", connection_->ErrorList()); Failed(hr)) return hr;
        rowset_->position = 0;
        return S_OK;
    }
    HRESULT MoveNext() noexcept override {
        if (HRESULT hr = Enter("Recordset.MoveNext", connection_->ErrorList()); Failed(hr)) return hr;
        ++rowset_->position;
        return S_OK;
    }
    HRESULT get_EOF(VARIANT_BOOL *eof) noexcept override {
        if (HRESULT hr = Enter("Recordset.EOF", connection_->ErrorList()); Failed(hr)) return hr;
        auto &answers = Script().eofAnswers;
        if (!answers.empty()) {
            *eof = answers.front();
            answers.erase(answers.begin());
        } else {
            *eof = static_cast<std::size_t>(rowset_->position) >= rowset_->rows.size() ? VARIANT_TRUE
                                                                                       : VARIANT_FALSE;
        }
        return S_OK;
    }
    HRESULT get_Fields(RefPtr<Fields> &fields) noexcept override {
        if (HRESULT hr = Enter("Recordset.Fields", connection_->ErrorList()); Failed(hr)) return hr;
        fields = MakeRef<FakeFields>(rowset_, field_count_);
        return S_OK;
    }

private:
    RefPtr<FakeConnection> connection_;
    RefPtr<Rowset> rowset_ = MakeRef<Rowset>();
    std::int32_t field_count_ = 0;
    std::int32_t record_count_ = 0;
    std::int32_t state_ = adStateOpen;
    bool closes_with_connection_ = false;
};

HRESULT FakeConnection::OpenRecordset(BSTR source, std::int32_t, std::int32_t, std::int32_t,
                                      RefPtr<Recordset> &result) noexcept {
    Script().statements.emplace_back(BstrView(source));
    if (HRESULT hr = Enter("Connection.OpenRecordset", errors_.Get()); Failed(hr)) return hr;
    AddStanding();
    if (Script().snapshotRows) {
        const auto &rows = Script().rows;
        auto snapshot =
            std::make_unique<Snapshot>(rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size()));
        for (const auto &row : rows) {
            for (const FakeValue &value : row) {
                VARIANT copy;
                VariantInit(&copy);
                if (Failed(VariantCopy(&copy, &value.Get())) || !snapshot->Append(copy)) return E_OUTOFMEMORY;
            }
        }
        return SnapshotRecordset::Make(std::move(snapshot), OwnNative::Zero, *errors_, result);
    }
    result = MakeRef<FakeRecordset>(RefPtr<FakeConnection>::Share(this));
    return S_OK;
}

HRESULT CreateFakeConnection(RefPtr<Connection> &out) noexcept {
    out = MakeRef<FakeConnection>();
    return S_OK;
}

}  // namespace

void InstallFakeProvider() {
    RegisterProvider(u"Fake", &CreateFakeConnection);
}

}  // namespace tessorin::testing
