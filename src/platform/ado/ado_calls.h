// The data-access operations as the library calls them: each one checks its
// status and raises a ComError on failure, with the thread's error object
// attached when the object vouches for it; a null object raises E_POINTER.
#pragma once

#include "platform/ado/ado.h"
#include "platform/com/com_error.h"

namespace tessorin::platform::calls {

inline std::int32_t State(Connection *c) {
    std::int32_t state = adStateClosed;
    Check(Require(c)->get_State(&state), c, InterfaceId::Connection);
    return state;
}
inline void Close(Connection *c) {
    Check(Require(c)->Close(), c, InterfaceId::Connection);
}
inline void Open(Connection *c, BSTR cs, BSTR user, BSTR password, std::int32_t options) {
    Check(Require(c)->Open(cs, user, password, options), c, InterfaceId::Connection);
}
inline RefPtr<Recordset> Execute(Connection *c, BSTR text, std::int32_t options) {
    RefPtr<Recordset> result;
    Check(Require(c)->Execute(text, nullptr, options, result), c, InterfaceId::Connection);
    return result;
}
inline RefPtr<Errors> GetErrors(Connection *c) {
    RefPtr<Errors> errors;
    Check(Require(c)->get_Errors(errors), c, InterfaceId::Connection);
    Require(errors.Get());
    return errors;
}

inline void Clear(Errors *e) {
    Check(Require(e)->Clear(), e, InterfaceId::Errors);
}
inline std::int32_t Count(Errors *e) {
    std::int32_t count = 0;
    Check(Require(e)->get_Count(&count), e, InterfaceId::Errors);
    return count;
}
inline RefPtr<Error> Item(Errors *e, const VARIANT &index) {
    RefPtr<Error> item;
    Check(Require(e)->get_Item(index, item), e, InterfaceId::Errors);
    Require(item.Get());
    return item;
}
// The description as a BSTR the caller frees; null when the provider gives none.
inline BSTR Description(Error *e) {
    BSTR text = nullptr;
    Check(Require(e)->get_Description(&text), e, InterfaceId::Error);
    return text;
}
inline std::int32_t NativeError(Error *e) {
    std::int32_t native = 0;
    Check(Require(e)->get_NativeError(&native), e, InterfaceId::Error);
    return native;
}
inline HRESULT Number(Error *e) {
    HRESULT number = S_OK;
    Check(Require(e)->get_Number(&number), e, InterfaceId::Error);
    return number;
}

inline void Open(Recordset *r, const VARIANT &source, const VARIANT &connection, std::int32_t cursor_type,
                 std::int32_t lock_type, std::int32_t options) {
    Check(Require(r)->Open(source, connection, cursor_type, lock_type, options), r, InterfaceId::Recordset);
}
inline std::int32_t State(Recordset *r) {
    std::int32_t state = adStateClosed;
    Check(Require(r)->get_State(&state), r, InterfaceId::Recordset);
    return state;
}
inline void Close(Recordset *r) {
    Check(Require(r)->Close(), r, InterfaceId::Recordset);
}
inline std::int32_t RecordCount(Recordset *r) {
    std::int32_t count = 0;
    Check(Require(r)->get_RecordCount(&count), r, InterfaceId::Recordset);
    return count;
}
inline void MoveFirst(Recordset *r) {
    Check(Require(r)->MoveFirst(), r, InterfaceId::Recordset);
}
inline void MoveNext(Recordset *r) {
    Check(Require(r)->MoveNext(), r, InterfaceId::Recordset);
}
inline VARIANT_BOOL Eof(Recordset *r) {
    VARIANT_BOOL eof = VARIANT_FALSE;
    Check(Require(r)->get_EOF(&eof), r, InterfaceId::Recordset);
    return eof;
}
inline RefPtr<Fields> GetFields(Recordset *r) {
    RefPtr<Fields> fields;
    Check(Require(r)->get_Fields(fields), r, InterfaceId::Recordset);
    Require(fields.Get());
    return fields;
}

inline std::int32_t Count(Fields *f) {
    std::int32_t count = 0;
    Check(Require(f)->get_Count(&count), f, InterfaceId::Fields);
    return count;
}
inline RefPtr<Field> Item(Fields *f, const VARIANT &index) {
    RefPtr<Field> item;
    Check(Require(f)->get_Item(index, item), f, InterfaceId::Fields);
    Require(item.Get());
    return item;
}
inline void Value(Field *f, VARIANT *value) {
    Check(Require(f)->get_Value(value), f, InterfaceId::Field);
}
// Borrowed from the field: valid while it is held and its recordset stays put.
inline const VARIANT &ViewValue(Field *f) {
    const VARIANT *value = nullptr;
    Check(Require(f)->ViewValue(&value), f, InterfaceId::Field);
    return *Require(value);
}

// A COM string copy of a host text: null stays null, no memory raises.
inline BSTR CopyText(const char16_t *text) {
    if (!text) return nullptr;
    BSTR copy = SysAllocString(text);
    if (!copy) Raise(E_OUTOFMEMORY);
    return copy;
}

}  // namespace tessorin::platform::calls
