// Self-describing values with OLE Automation's type codes, as field values
// and call arguments travel in the data-access layer.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/status.h"

namespace tessorin::platform {

class Unknown;

using VARTYPE = std::uint16_t;
enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency: a 64-bit integer counting ten-thousandths.
struct CY {
    std::int64_t int64;
};

// A 96-bit unsigned integer scaled by a power of ten (0 to 28), with a sign.
struct DECIMAL {
    std::uint8_t scale;
    std::uint8_t sign;  // DECIMAL_NEG or 0
    std::uint32_t hi32;
    std::uint64_t lo64;
};
inline constexpr std::uint8_t DECIMAL_NEG = 0x80;

// A one-dimensional array of bytes, the only array the providers produce.
struct SAFEARRAY {
    std::uint32_t elementCount;
    std::uint8_t *data;
};
SAFEARRAY *SafeArrayCreateBytes(const void *bytes, std::uint32_t count) noexcept;
void SafeArrayDestroy(SAFEARRAY *array) noexcept;

struct VARIANT {
    VARTYPE vt;
    union {
        std::int8_t cVal;
        std::uint8_t bVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        std::int32_t lVal;
        std::uint32_t ulVal;
        std::int64_t llVal;
        std::uint64_t ullVal;
        std::int32_t intVal;
        std::uint32_t uintVal;
        float fltVal;
        double dblVal;
        CY cyVal;
        double date;  // days since 30 December 1899; the fraction is the time of day
        BSTR bstrVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        Unknown *punkVal;
        Unknown *pdispVal;
        SAFEARRAY *parray;
        DECIMAL decVal;
    };
};

void VariantInit(VARIANT *v) noexcept;
// Frees what the value owns (string, array, reference) and leaves VT_EMPTY.
HRESULT VariantClear(VARIANT *v) noexcept;
// Deep copy: strings and arrays are duplicated, references added.
HRESULT VariantCopy(VARIANT *dest, const VARIANT *src) noexcept;
// Only VT_R8 is supported as a target, from the integers, VT_R4, VT_R8,
// VT_CY, VT_DECIMAL and VT_BOOL; anything else is DISP_E_TYPEMISMATCH.
HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, std::uint16_t flags, VARTYPE vt) noexcept;

// Reads a position from an Item index of any integer type; false otherwise.
bool IndexFromVariant(const VARIANT &index, std::int64_t *position) noexcept;

struct SYSTEMTIME {
    std::uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
// Splits an OLE Automation date into calendar fields, rounded to the nearest
// second. 0 (false) outside 1 January 100 to 31 December 9999 or for a value
// that is not finite.
int VariantTimeToSystemTime(double date, SYSTEMTIME *out) noexcept;
// The inverse, for providers; 0 (false) when a field is out of range.
int SystemTimeToVariantTime(const SYSTEMTIME *in, double *date) noexcept;
// Whether SystemTimeToVariantTime takes `time`: a day of the calendar's years 100 to 9999 and a time
// of day. The day of the week is not looked at.
bool IsCalendarTime(const SYSTEMTIME &time) noexcept;
// `calendar` (whole seconds, from SystemTimeToVariantTime) with `seconds` more, a fraction of
// one. Before the epoch the time of day counts away from zero, as in SystemTimeToVariantTime; on
// the calendar's first or last day a fraction the double would round out of the calendar is
// dropped, so that 9999-12-31 23:59:59.999999 still reads as a date.
double WithSecondFraction(double calendar, double seconds) noexcept;

// Owns one VARIANT.
class ScopedVariant {
public:
    ScopedVariant() noexcept { VariantInit(&v_); }
    ScopedVariant(const ScopedVariant &) = delete;
    ScopedVariant &operator=(const ScopedVariant &) = delete;
    ~ScopedVariant() { VariantClear(&v_); }
    VARIANT *Ptr() noexcept { return &v_; }
    VARIANT &Get() noexcept { return v_; }
    const VARIANT &Get() const noexcept { return v_; }

private:
    VARIANT v_;
};

}  // namespace tessorin::platform
