// The layer's BSTR and VARIANT and Windows' are different things: every value
// crosses by a copy, a string by its byte length (embedded NULs and an odd
// last byte survive), a value with its type code as it came.
#pragma once

#include "platform/com/variant.h"
#include "platform/providers/ado/ado_interfaces.h"

namespace tessorin::platform::ado {

// Owns one BSTR of Windows'.
class SystemString {
public:
    // A copy of `text`; null stays null. Made() is false when memory ran out.
    explicit SystemString(BSTR text) noexcept;
    SystemString(const SystemString &) = delete;
    SystemString &operator=(const SystemString &) = delete;
    ~SystemString() { ::SysFreeString(s_); }
    ::BSTR Get() const noexcept { return s_; }
    bool Made() const noexcept { return s_ || !wanted_; }

private:
    ::BSTR s_ = nullptr;
    bool wanted_ = false;
};

// The layer's copy of a Windows string (null stays null); E_OUTOFMEMORY when it cannot be made.
HRESULT FromSystemString(::BSTR from, BSTR *to) noexcept;

// Windows' copy of an argument value (the integers, strings, empty and null);
// DISP_E_TYPEMISMATCH for any other type.
HRESULT ToSystemVariant(const VARIANT &from, ::VARIANT *to) noexcept;

// The layer's copy of a value ADO returned. What the layer holds it holds in
// full (a byte array as bytes); a type it cannot hold (an object, an array of
// anything but bytes, a reference) keeps its code with no payload, so that it
// reads as the type it is.
HRESULT FromSystemVariant(const ::VARIANT &from, VARIANT *to) noexcept;

}  // namespace tessorin::platform::ado
