// The one way into mingw-w64's declarations of ADO's interfaces: every file of
// this provider includes this header instead of <adoint_backcompat.h>.
//
// Debian's header has a C++ defect: after each class id it declares the bare
// name of the class (`Connection;`, `Recordset;`, ...), which declares nothing
// and is an error in C++. Its forward declarations of those names are taken
// out (their guards defined) and each bare name is made the forward
// declaration of a class of our own spelling, which is valid and names nothing
// the code uses. CMakeLists.txt compiles this header at configure time, so a
// header that changes fails there and not in the middle of a build.
//
// The interfaces are the ADO 2.x ones of adoint_backcompat.h (_Connection
// 00000550, _Recordset 00000556), which every ADO from 2.x on answers; the
// newer ids of adoint.h are not answered everywhere (Wine's ADO refuses them).
// The header declares global names (Error, Errors, Field, Fields, ...): only
// the files of this provider include it.
#pragma once

#include "platform/os/win32/windows_api.h"
// After windows_api.h: these need the types of <windows.h>.
#include <objbase.h>
#include <oleauto.h>

#define __Connection_FWD_DEFINED__
#define __Record_FWD_DEFINED__
#define __Stream_FWD_DEFINED__
#define __Command_FWD_DEFINED__
#define __Recordset_FWD_DEFINED__
#define __Parameter_FWD_DEFINED__
#define Connection class TessorinAdoClassConnection
#define Record class TessorinAdoClassRecord
#define Stream class TessorinAdoClassStream
#define Command class TessorinAdoClassCommand
#define Recordset class TessorinAdoClassRecordset
#define Parameter class TessorinAdoClassParameter
#include <adoint_backcompat.h>
#undef Connection
#undef Record
#undef Stream
#undef Command
#undef Recordset
#undef Parameter

// The headers above define again some names windows_api.h takes away.
#undef S_OK
#undef S_FALSE
#undef E_NOTIMPL
#undef E_NOINTERFACE
#undef E_POINTER
#undef E_FAIL
#undef E_UNEXPECTED
#undef E_OUTOFMEMORY
#undef E_INVALIDARG
#undef DISP_E_TYPEMISMATCH
#undef DISP_E_OVERFLOW
#undef CO_E_NOTINITIALIZED
#undef VARIANT_TRUE
#undef VARIANT_FALSE
#undef DECIMAL_NEG

namespace tessorin::platform::ado {

// ADO's class ids (CLSID_Connection, CLSID_Recordset) and the 2.x interface ids.
inline constexpr ::GUID kConnectionClass = {
    0x00000514, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
inline constexpr ::GUID kRecordsetClass = {
    0x00000535, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
inline constexpr ::GUID kConnectionId = {
    0x00000550, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
inline constexpr ::GUID kRecordsetId = {
    0x00000556, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
inline constexpr ::GUID kErrorId = {
    0x00000500, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
inline constexpr ::GUID kErrorsId = {
    0x00000501, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
inline constexpr ::GUID kFieldsId = {
    0x00000564, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
inline constexpr ::GUID kFieldId = {
    0x00000569, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};

}  // namespace tessorin::platform::ado
