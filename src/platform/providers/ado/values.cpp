#include "platform/providers/ado/values.h"

#include <cstring>

namespace tessorin::platform::ado {

SystemString::SystemString(BSTR text) noexcept : wanted_(text != nullptr) {
    if (text) s_ = ::SysAllocStringByteLen(reinterpret_cast<const char *>(text), SysStringByteLen(text));
}

HRESULT FromSystemString(::BSTR from, BSTR *to) noexcept {
    *to = nullptr;
    if (!from) return S_OK;
    *to = SysAllocStringByteLen(reinterpret_cast<const char *>(from), ::SysStringByteLen(from));
    return *to ? S_OK : E_OUTOFMEMORY;
}

HRESULT ToSystemVariant(const VARIANT &from, ::VARIANT *to) noexcept {
    ::VariantInit(to);
    switch (from.vt) {
        case VT_EMPTY:
        case VT_NULL:
            break;
        case VT_I1:
            to->cVal = static_cast<char>(from.cVal);
            break;
        case VT_UI1:
            to->bVal = from.bVal;
            break;
        case VT_I2:
            to->iVal = from.iVal;
            break;
        case VT_UI2:
            to->uiVal = from.uiVal;
            break;
        case VT_I4:
            to->lVal = from.lVal;
            break;
        case VT_UI4:
            to->ulVal = from.ulVal;
            break;
        case VT_INT:
            to->intVal = from.intVal;
            break;
        case VT_UINT:
            to->uintVal = from.uintVal;
            break;
        case VT_I8:
            to->llVal = from.llVal;
            break;
        case VT_UI8:
            to->ullVal = from.ullVal;
            break;
        case VT_BSTR:
            if (from.bstrVal) {
                to->bstrVal = ::SysAllocStringByteLen(reinterpret_cast<const char *>(from.bstrVal),
                                                      SysStringByteLen(from.bstrVal));
                if (!to->bstrVal) return E_OUTOFMEMORY;
            }
            break;
        default:
            return DISP_E_TYPEMISMATCH;
    }
    to->vt = from.vt;
    return S_OK;
}

HRESULT FromSystemVariant(const ::VARIANT &from, VARIANT *to) noexcept {
    VariantClear(to);
    std::memset(static_cast<void *>(to), 0, sizeof *to);
    switch (from.vt) {
        case VT_EMPTY:
        case VT_NULL:
            break;
        case VT_I1:
            to->cVal = static_cast<std::int8_t>(from.cVal);
            break;
        case VT_UI1:
            to->bVal = from.bVal;
            break;
        case VT_I2:
            to->iVal = from.iVal;
            break;
        case VT_UI2:
            to->uiVal = from.uiVal;
            break;
        case VT_I4:
            to->lVal = from.lVal;
            break;
        case VT_UI4:
            to->ulVal = from.ulVal;
            break;
        case VT_INT:
            to->intVal = from.intVal;
            break;
        case VT_UINT:
            to->uintVal = from.uintVal;
            break;
        case VT_I8:
            to->llVal = from.llVal;
            break;
        case VT_UI8:
            to->ullVal = from.ullVal;
            break;
        case VT_R4:
            to->fltVal = from.fltVal;
            break;
        case VT_R8:
            to->dblVal = from.dblVal;
            break;
        case VT_CY:
            to->cyVal.int64 = from.cyVal.int64;
            break;
        case VT_DATE:
            to->date = from.date;
            break;
        case VT_BOOL:
            to->boolVal = from.boolVal;
            break;
        case VT_ERROR:
            to->scode = from.scode;
            break;
        case VT_DECIMAL:
            to->decVal.scale = from.decVal.scale;
            to->decVal.sign = from.decVal.sign;
            to->decVal.hi32 = from.decVal.Hi32;
            to->decVal.lo64 = from.decVal.Lo64;
            break;
        case VT_BSTR:
            if (const HRESULT hr = FromSystemString(from.bstrVal, &to->bstrVal); Failed(hr)) return hr;
            break;
        case VT_ARRAY | VT_UI1: {
            ::SAFEARRAY *const array = from.parray;
            if (!array || ::SafeArrayGetDim(array) != 1) break;
            void *data = nullptr;
            if (::SafeArrayAccessData(array, &data) < 0) break;
            to->parray = SafeArrayCreateBytes(data, array->rgsabound[0].cElements);
            ::SafeArrayUnaccessData(array);
            if (!to->parray) return E_OUTOFMEMORY;
            break;
        }
        default:
            // Objects, other arrays and references: the code alone, with null pointers.
            break;
    }
    to->vt = from.vt;
    return S_OK;
}

}  // namespace tessorin::platform::ado
