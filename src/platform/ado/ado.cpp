// The Connection and Recordset that the library creates know no database:
// Open picks the provider and every later call goes to the provider's object.
#include "platform/ado/ado.h"

#include <new>

#include "platform/ado/ado_seams.h"
#include "platform/ado/connection_string.h"
#include "platform/ado/error_collection.h"
#include "platform/ado/provider.h"
#include "platform/com/error_info.h"
#include "platform/text/utf.h"

namespace tessorin::platform {
namespace {

// What the built-in providers get of a text: they hand it on as UTF-8, or to an engine that takes
// the unit after a lone high surrogate as its other half and so swallows the quote that closes a
// literal, so each lone surrogate is made U+FFFD. A provider that keeps UTF-16 end to end gets the
// host's text as it stands.
class ProviderText {
public:
    ProviderText(BSTR text, bool repair) noexcept : text_(text) {
        if (!repair || FindLoneSurrogate(BstrView(text)) == std::u16string_view::npos) return;
        const std::uint32_t units = SysStringLen(text);
        repaired_.Reset(SysAllocStringLen(text, units));
        text_ = repaired_.Get();
        if (text_) ReplaceLoneSurrogates(text_, units);
    }
    // Null only when the repaired copy could not be made.
    BSTR Get() const noexcept { return text_; }
    bool Made(BSTR original) const noexcept { return text_ || !original; }

private:
    BSTR text_;
    ScopedBstr repaired_;
};

class ProviderConnection final : public Connection {
public:
    HRESULT Open(BSTR connection_string, BSTR user, BSTR password, std::int32_t options) noexcept override {
        ForgetErrorInfo();
        try {
            return OpenProvider(connection_string, user, password, options);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT OpenProvider(BSTR connection_string, BSTR user, BSTR password, std::int32_t options) {
        if (provider_) {
            std::int32_t state = adStateClosed;
            if (Succeeded(provider_->get_State(&state)) && state == adStateOpen)
                return FailWith(ADO_E_OBJECT_OPEN, u"The connection is already open.");
        }
        provider_.Reset();
        own_errors_->Clear();
        std::u16string problem;
        const std::optional<ConnectionString> parsed =
            ConnectionString::Parse(BstrView(connection_string), &problem);
        if (!parsed) return Refuse(E_FAIL, problem);
        const std::u16string name = parsed->Get(u"Provider").value_or(std::u16string(kDefaultProvider));
        const ProviderChoice choice = ChooseProvider(name);
        if (!choice.create) return Refuse(ADO_E_PROVIDER_NOT_FOUND, u"Provider not found: " + name);
        const ProviderText text(connection_string, choice.repairsText);
        if (!text.Made(connection_string)) return E_OUTOFMEMORY;
        RefPtr<Connection> provider;
        if (const HRESULT hr = choice.create(provider); Failed(hr)) return hr;
        if (!provider) return E_POINTER;
        // Kept even when Open fails: its Errors tell why.
        provider_ = provider;
        repairs_text_ = choice.repairsText;
        return provider_->Open(text.Get(), user, password, options);
    }

    HRESULT get_State(std::int32_t *state) noexcept override {
        ForgetErrorInfo();
        if (!provider_) {
            if (!state) return E_POINTER;
            *state = adStateClosed;
            return S_OK;
        }
        return provider_->get_State(state);
    }

    HRESULT Close() noexcept override {
        ForgetErrorInfo();
        return provider_ ? provider_->Close() : Closed();
    }

    HRESULT Execute(BSTR command_text, VARIANT *records_affected, std::int32_t options,
                    RefPtr<Recordset> &result) noexcept override {
        ForgetErrorInfo();
        if (!provider_) return Closed();
        const ProviderText text(command_text, repairs_text_);
        if (!text.Made(command_text)) return E_OUTOFMEMORY;
        return provider_->Execute(text.Get(), records_affected, options, result);
    }

    HRESULT get_Errors(RefPtr<Errors> &errors) noexcept override {
        ForgetErrorInfo();
        if (provider_) return provider_->get_Errors(errors);
        errors = RefPtr<Errors>::Share(own_errors_.Get());
        return S_OK;
    }

    HRESULT OpenRecordset(BSTR source, std::int32_t cursor_type, std::int32_t lock_type, std::int32_t options,
                          RefPtr<Recordset> &result) noexcept override {
        ForgetErrorInfo();
        if (!provider_) return Closed();
        const ProviderText text(source, repairs_text_);
        if (!text.Made(source)) return E_OUTOFMEMORY;
        return provider_->OpenRecordset(text.Get(), cursor_type, lock_type, options, result);
    }

    HRESULT InterfaceSupportsErrorInfo(InterfaceId iid) noexcept override {
        return provider_ ? provider_->InterfaceSupportsErrorInfo(iid) : S_OK;
    }

private:
    static HRESULT Closed() noexcept {
        return FailWith(ADO_E_OBJECT_CLOSED, u"The operation is not allowed while the connection is closed.");
    }

    // A failure of our own before any provider is involved: an Errors entry
    // and an error object, as a provider would leave.
    HRESULT Refuse(HRESULT status, std::u16string_view description) {
        own_errors_->Add(status, std::u16string(description), status);
        return FailWith(status, description);
    }

    RefPtr<Connection> provider_;
    bool repairs_text_ = true;
    RefPtr<ErrorCollection> own_errors_ = MakeRef<ErrorCollection>();
};

class ProviderRecordset final : public Recordset {
public:
    HRESULT Open(const VARIANT &source, const VARIANT &active_connection, std::int32_t cursor_type,
                 std::int32_t lock_type, std::int32_t options) noexcept override {
        ForgetErrorInfo();
        if (inner_) {
            std::int32_t state = adStateClosed;
            if (Succeeded(inner_->get_State(&state)) && state == adStateOpen)
                return FailWith(ADO_E_OBJECT_OPEN, u"The recordset is already open.");
        }
        inner_.Reset();
        if (source.vt != VT_BSTR) return FailWith(E_INVALIDARG, u"The source is not a statement text.");
        auto *connection = active_connection.vt == VT_DISPATCH && active_connection.pdispVal
                               ? dynamic_cast<Connection *>(active_connection.pdispVal)
                               : nullptr;
        if (!connection) return FailWith(E_INVALIDARG, u"The active connection is not a connection.");
        opened_on_ = RefPtr<Connection>::Share(connection);
        RefPtr<Recordset> inner;
        const HRESULT hr = connection->OpenRecordset(source.bstrVal, cursor_type, lock_type, options, inner);
        if (Failed(hr)) return hr;
        if (!inner) return E_POINTER;
        inner_ = std::move(inner);
        return hr;
    }

    HRESULT get_State(std::int32_t *state) noexcept override {
        ForgetErrorInfo();
        if (!inner_) {
            if (!state) return E_POINTER;
            *state = adStateClosed;
            return S_OK;
        }
        return inner_->get_State(state);
    }
    HRESULT Close() noexcept override {
        return Forward([](Recordset &r) { return r.Close(); });
    }
    HRESULT get_RecordCount(std::int32_t *count) noexcept override {
        return Forward([&](Recordset &r) { return r.get_RecordCount(count); });
    }
    HRESULT MoveFirst() noexcept override {
        return Forward([](Recordset &r) { return r.MoveFirst(); });
    }
    HRESULT MoveNext() noexcept override {
        return Forward([](Recordset &r) { return r.MoveNext(); });
    }
    HRESULT get_EOF(VARIANT_BOOL *eof) noexcept override {
        return Forward([&](Recordset &r) { return r.get_EOF(eof); });
    }
    HRESULT get_Fields(RefPtr<Fields> &fields) noexcept override {
        return Forward([&](Recordset &r) { return r.get_Fields(fields); });
    }
    // An open never replaces an inner recordset that is still open, and a cursor asks after its own
    // open, so what this gives lives as long as the recordset that gave it.
    HeldRows *Held() noexcept override { return inner_ ? inner_->Held() : nullptr; }

    // A failed Open is described by the provider it went to.
    HRESULT InterfaceSupportsErrorInfo(InterfaceId iid) noexcept override {
        if (inner_) return inner_->InterfaceSupportsErrorInfo(iid);
        return opened_on_ ? opened_on_->InterfaceSupportsErrorInfo(iid) : S_OK;
    }

private:
    template <class Call>
    HRESULT Forward(Call &&call) noexcept {
        ForgetErrorInfo();
        if (!inner_)
            return FailWith(ADO_E_OBJECT_CLOSED,
                            u"The operation is not allowed while the recordset is closed.");
        return call(*inner_);
    }

    RefPtr<Recordset> inner_;
    RefPtr<Connection> opened_on_;
};

template <class Object, class Interface>
HRESULT Create(ObjectClass cls, RefPtr<Interface> &out) noexcept {
    out.Reset();
    if (const HRESULT hr = seams::CreationFault(cls); Failed(hr)) return hr;
    try {
        out = MakeRef<Object>();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace

HRESULT CreateConnection(RefPtr<Connection> &out) noexcept {
    return Create<ProviderConnection>(ObjectClass::Connection, out);
}

HRESULT CreateRecordset(RefPtr<Recordset> &out) noexcept {
    return Create<ProviderRecordset>(ObjectClass::Recordset, out);
}

}  // namespace tessorin::platform
