// The data-access objects the library drives: a small model of ADO's
// Connection, Recordset, Errors, Error, Fields and Field. Every operation
// returns a status; a failing one leaves an error object on the thread when
// the object's InterfaceSupportsErrorInfo says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace tessorin::platform {

inline constexpr std::int32_t adStateClosed = 0;
inline constexpr std::int32_t adStateOpen = 1;
inline constexpr std::int32_t adConnectUnspecified = -1;
inline constexpr std::int32_t adOpenStatic = 3;
inline constexpr std::int32_t adLockReadOnly = 1;
inline constexpr std::int32_t adExecuteNoRecords = 128;

class Error : public Unknown {
public:
    virtual HRESULT get_Description(BSTR *description) noexcept = 0;
    virtual HRESULT get_NativeError(std::int32_t *native) noexcept = 0;
    // The status of the failure the entry belongs to.
    virtual HRESULT get_Number(HRESULT *number) noexcept = 0;
};

class Errors : public Unknown {
public:
    virtual HRESULT Clear() noexcept = 0;
    virtual HRESULT get_Count(std::int32_t *count) noexcept = 0;
    // `index` holds a position from 0 (any integer type).
    virtual HRESULT get_Item(const VARIANT &index, RefPtr<Error> &item) noexcept = 0;
};

class Field : public Unknown {
public:
    // A value the caller owns and clears.
    virtual HRESULT get_Value(VARIANT *value) noexcept = 0;
    // The same value, borrowed: it stays as it is until the next call on this
    // field or a move of its recordset, and the caller neither changes nor
    // clears it. A field that holds its values overrides this to lend them
    // without a copy; this one copies into a value of its own, so it fails
    // wherever get_Value fails.
    virtual HRESULT ViewValue(const VARIANT **value) noexcept {
        if (!value) return E_POINTER;
        *value = nullptr;
        VariantClear(&view_);
        if (const HRESULT hr = get_Value(&view_); Failed(hr)) return hr;
        *value = &view_;
        return S_OK;
    }

protected:
    Field() noexcept { VariantInit(&view_); }
    ~Field() override { VariantClear(&view_); }

private:
    VARIANT view_;
};

class Fields : public Unknown {
public:
    virtual HRESULT get_Count(std::int32_t *count) noexcept = 0;
    virtual HRESULT get_Item(const VARIANT &index, RefPtr<Field> &item) noexcept = 0;
};

// A recordset's rows where the library holds them itself, walked and read as the cursor exports need
// them, with no object, reference count or error object on the way: a read renders the current
// row's value straight into the reader's text. Anything else (the recordset closed, no current row,
// a field it does not have, a type it leaves to Field) is Unread, and the caller takes the objects'
// way, which fails as it should. Lives as long as its recordset.
class HeldRows {
public:
    enum class Read : std::uint8_t { Written, Null, Unread };
    // `text` has room for `units` units, the NUL included; `separator` is the decimal point.
    virtual Read Render(std::int32_t column, char16_t *text, std::size_t units,
                        char16_t separator) const noexcept = 0;
    // Fields.Count of an open recordset.
    virtual std::int32_t Columns() const noexcept = 0;
    // MoveNext and then EOF: Unread where MoveNext would fail.
    enum class Move : std::uint8_t { OnRow, PastLast, Unread };
    virtual Move Next() noexcept = 0;

protected:
    ~HeldRows() = default;
};

class Recordset : public Unknown {
public:
    // `source` is a VT_BSTR statement, `active_connection` a VT_DISPATCH
    // holding the Connection to run it on.
    virtual HRESULT Open(const VARIANT &source, const VARIANT &active_connection, std::int32_t cursor_type,
                         std::int32_t lock_type, std::int32_t options) noexcept = 0;
    virtual HRESULT get_State(std::int32_t *state) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
    virtual HRESULT get_RecordCount(std::int32_t *count) noexcept = 0;
    virtual HRESULT MoveFirst() noexcept = 0;
    virtual HRESULT MoveNext() noexcept = 0;
    virtual HRESULT get_EOF(VARIANT_BOOL *eof) noexcept = 0;
    virtual HRESULT get_Fields(RefPtr<Fields> &fields) noexcept = 0;
    // Its rows where it holds them itself, for as long as it lives; else null.
    virtual HeldRows *Held() noexcept { return nullptr; }
};

class Connection : public Unknown {
public:
    virtual HRESULT Open(BSTR connection_string, BSTR user, BSTR password, std::int32_t options) noexcept = 0;
    virtual HRESULT get_State(std::int32_t *state) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
    // `records_affected` may be null; `result` may come back empty.
    virtual HRESULT Execute(BSTR command_text, VARIANT *records_affected, std::int32_t options,
                            RefPtr<Recordset> &result) noexcept = 0;
    virtual HRESULT get_Errors(RefPtr<Errors> &errors) noexcept = 0;

    // How a Recordset opens on this connection: the provider's own recordset
    // for `source`. Not called by the library itself.
    virtual HRESULT OpenRecordset(BSTR source, std::int32_t cursor_type, std::int32_t lock_type,
                                  std::int32_t options, RefPtr<Recordset> &result) noexcept = 0;
};

// Stand-ins for creating, running and querying instances of the two classes.
// A failure leaves `out` empty and sets no error object.
HRESULT CreateConnection(RefPtr<Connection> &out) noexcept;
HRESULT CreateRecordset(RefPtr<Recordset> &out) noexcept;

}  // namespace tessorin::platform
