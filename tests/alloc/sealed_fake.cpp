#include "alloc/sealed_fake.h"

#include <new>
#include <utility>

#include "alloc/failing_allocator.h"
#include "platform/ado/ado.h"
#include "platform/ado/provider.h"
#include "platform/com/error_info.h"
#include "support/test_seams.h"

namespace tessorin::testing {
namespace {

using namespace platform;
using alloc::Pause;

platform::ProviderFactory g_fake = nullptr;

// Every call of the fake runs paused.
template <class Call>
HRESULT Paused(Call &&call) noexcept {
    Pause pause;
    return call();
}

// A provider's own allocation, under the injection.
template <class Wrapper, class Interface, class Inner>
HRESULT Seal(RefPtr<Inner> inner, RefPtr<Interface> &out) noexcept {
    out.Reset();
    if (!inner) return S_OK;
    Wrapper *sealed = new (std::nothrow) Wrapper(std::move(inner));
    if (!sealed) return FailWith(E_OUTOFMEMORY, u"Out of memory.");
    out = RefPtr<Interface>::Adopt(sealed);
    return S_OK;
}

template <class Interface>
class Sealed : public Interface {
public:
    explicit Sealed(RefPtr<Interface> inner) noexcept : inner_(std::move(inner)) {}
    HRESULT InterfaceSupportsErrorInfo(InterfaceId iid) noexcept override {
        return Paused([&] { return inner_->InterfaceSupportsErrorInfo(iid); });
    }

protected:
    // The fake's objects are released paused too: their destructors are the fake's.
    ~Sealed() override {
        Pause pause;
        inner_.Reset();
    }

    RefPtr<Interface> inner_;
};

class SealedError final : public Sealed<Error> {
public:
    using Sealed::Sealed;
    // The text comes back in a string of the provider's own, under the injection.
    HRESULT get_Description(BSTR *description) noexcept override {
        if (!description) return E_POINTER;
        ScopedBstr fake;
        if (const HRESULT hr = Paused([&] { return inner_->get_Description(fake.Out()); }); Failed(hr))
            return hr;
        *description = nullptr;
        if (!fake.Get()) return S_OK;
        *description = SysAllocStringLen(fake.Get(), SysStringLen(fake.Get()));
        return *description ? S_OK : FailWith(E_OUTOFMEMORY, u"Out of memory.");
    }
    HRESULT get_NativeError(std::int32_t *n) noexcept override {
        return Paused([&] { return inner_->get_NativeError(n); });
    }
    HRESULT get_Number(HRESULT *n) noexcept override {
        return Paused([&] { return inner_->get_Number(n); });
    }
};

class SealedErrors final : public Sealed<Errors> {
public:
    using Sealed::Sealed;
    HRESULT Clear() noexcept override {
        return Paused([&] { return inner_->Clear(); });
    }
    HRESULT get_Count(std::int32_t *count) noexcept override {
        return Paused([&] { return inner_->get_Count(count); });
    }
    HRESULT get_Item(const VARIANT &index, RefPtr<Error> &item) noexcept override {
        RefPtr<Error> inner;
        if (const HRESULT hr = Paused([&] { return inner_->get_Item(index, inner); }); Failed(hr)) return hr;
        return Seal<SealedError>(std::move(inner), item);
    }
};

class SealedField final : public Sealed<Field> {
public:
    using Sealed::Sealed;
    HRESULT get_Value(VARIANT *value) noexcept override {
        return Paused([&] { return inner_->get_Value(value); });
    }
};

class SealedFields final : public Sealed<Fields> {
public:
    using Sealed::Sealed;
    HRESULT get_Count(std::int32_t *count) noexcept override {
        return Paused([&] { return inner_->get_Count(count); });
    }
    HRESULT get_Item(const VARIANT &index, RefPtr<Field> &item) noexcept override {
        RefPtr<Field> inner;
        if (const HRESULT hr = Paused([&] { return inner_->get_Item(index, inner); }); Failed(hr)) return hr;
        return Seal<SealedField>(std::move(inner), item);
    }
};

class SealedRecordset final : public Sealed<Recordset> {
public:
    using Sealed::Sealed;
    HRESULT Open(const VARIANT &source, const VARIANT &connection, std::int32_t cursor_type,
                 std::int32_t lock_type, std::int32_t options) noexcept override {
        return Paused([&] { return inner_->Open(source, connection, cursor_type, lock_type, options); });
    }
    HRESULT get_State(std::int32_t *state) noexcept override {
        return Paused([&] { return inner_->get_State(state); });
    }
    HRESULT Close() noexcept override {
        return Paused([&] { return inner_->Close(); });
    }
    HRESULT get_RecordCount(std::int32_t *count) noexcept override {
        return Paused([&] { return inner_->get_RecordCount(count); });
    }
    HRESULT MoveFirst() noexcept override {
        return Paused([&] { return inner_->MoveFirst(); });
    }
    HRESULT MoveNext() noexcept override {
        return Paused([&] { return inner_->MoveNext(); });
    }
    HRESULT get_EOF(VARIANT_BOOL *eof) noexcept override {
        return Paused([&] { return inner_->get_EOF(eof); });
    }
    HRESULT get_Fields(RefPtr<Fields> &fields) noexcept override {
        RefPtr<Fields> inner;
        if (const HRESULT hr = Paused([&] { return inner_->get_Fields(inner); }); Failed(hr)) return hr;
        return Seal<SealedFields>(std::move(inner), fields);
    }
};

class SealedConnection final : public Sealed<Connection> {
public:
    using Sealed::Sealed;
    HRESULT Open(BSTR cs, BSTR user, BSTR password, std::int32_t options) noexcept override {
        return Paused([&] { return inner_->Open(cs, user, password, options); });
    }
    HRESULT get_State(std::int32_t *state) noexcept override {
        return Paused([&] { return inner_->get_State(state); });
    }
    HRESULT Close() noexcept override {
        return Paused([&] { return inner_->Close(); });
    }
    HRESULT Execute(BSTR text, VARIANT *records_affected, std::int32_t options,
                    RefPtr<Recordset> &result) noexcept override {
        RefPtr<Recordset> inner;
        if (const HRESULT hr =
                Paused([&] { return inner_->Execute(text, records_affected, options, inner); });
            Failed(hr))
            return hr;
        return Seal<SealedRecordset>(std::move(inner), result);
    }
    HRESULT get_Errors(RefPtr<Errors> &errors) noexcept override {
        RefPtr<Errors> inner;
        if (const HRESULT hr = Paused([&] { return inner_->get_Errors(inner); }); Failed(hr)) return hr;
        return Seal<SealedErrors>(std::move(inner), errors);
    }
    HRESULT OpenRecordset(BSTR source, std::int32_t cursor_type, std::int32_t lock_type, std::int32_t options,
                          RefPtr<Recordset> &result) noexcept override {
        RefPtr<Recordset> inner;
        if (const HRESULT hr =
                Paused([&] { return inner_->OpenRecordset(source, cursor_type, lock_type, options, inner); });
            Failed(hr))
            return hr;
        return Seal<SealedRecordset>(std::move(inner), result);
    }
};

HRESULT CreateSealedFake(RefPtr<Connection> &out) noexcept {
    RefPtr<Connection> inner;
    if (const HRESULT hr = Paused([&] { return g_fake(inner); }); Failed(hr)) return hr;
    return Seal<SealedConnection>(std::move(inner), out);
}

}  // namespace

void InstallSealedFake() {
    g_fake = FindProvider(u"Fake");
    RegisterProvider(kSealedFakeName, g_fake ? &CreateSealedFake : nullptr);
}

}  // namespace tessorin::testing
