// Result codes of the data-access layer, with COM's values so that message
// texts and host-visible numbers are the ones a Windows build would give.
// <windows.h> makes several of these names macros: on Windows it is included
// only through platform/os/win32/windows_api.h, which takes them away again.
#pragma once

#include <cstdint>

namespace tessorin::platform {

using HRESULT = std::int32_t;

constexpr HRESULT Status(std::uint32_t bits) {
    return static_cast<HRESULT>(bits);
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}
constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = Status(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = Status(0x80004002);
inline constexpr HRESULT E_POINTER = Status(0x80004003);
inline constexpr HRESULT E_FAIL = Status(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = Status(0x8000FFFF);
inline constexpr HRESULT E_OUTOFMEMORY = Status(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = Status(0x80070057);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = Status(0x80020005);
inline constexpr HRESULT DISP_E_OVERFLOW = Status(0x8002000A);
inline constexpr HRESULT CO_E_NOTINITIALIZED = Status(0x800401F0);
// An error in the text of a statement.
inline constexpr HRESULT DB_E_ERRORSINCOMMAND = Status(0x80040E14);
// A command stopped at its deadline, as OLE DB providers answer a query
// timeout ("IDispatch error #3121").
inline constexpr HRESULT DB_E_ABORTLIMITREACHED = Status(0x80040E31);
// The recordset stands on no row (before the first, after the last, or empty).
inline constexpr HRESULT ADO_E_NO_CURRENT_RECORD = Status(0x800A0BCD);
// A collection has no item at the index asked for.
inline constexpr HRESULT ADO_E_ITEM_NOT_FOUND = Status(0x800A0CC1);
// The operation needs an open object.
inline constexpr HRESULT ADO_E_OBJECT_CLOSED = Status(0x800A0E78);
// The operation needs a closed object.
inline constexpr HRESULT ADO_E_OBJECT_OPEN = Status(0x800A0E79);
// The connection string names no registered provider.
inline constexpr HRESULT ADO_E_PROVIDER_NOT_FOUND = Status(0x800A0E7A);

// A status made from an operating-system error number, as HRESULT_FROM_WIN32 does.
constexpr HRESULT StatusFromSystemError(std::int32_t code) {
    return code > 0 ? Status(0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFFu)) : code;
}

}  // namespace tessorin::platform
