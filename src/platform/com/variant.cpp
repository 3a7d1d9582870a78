#include "platform/com/variant.h"

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/com/unknown.h"

namespace tessorin::platform {

SAFEARRAY *SafeArrayCreateBytes(const void *bytes, std::uint32_t count) noexcept {
    auto *array = static_cast<SAFEARRAY *>(std::malloc(sizeof(SAFEARRAY) + (count ? count : 1)));
    if (!array) return nullptr;
    array->elementCount = count;
    array->data = reinterpret_cast<std::uint8_t *>(array + 1);
    if (bytes && count) std::memcpy(array->data, bytes, count);
    return array;
}

void SafeArrayDestroy(SAFEARRAY *array) noexcept {
    std::free(array);
}

void VariantInit(VARIANT *v) noexcept {
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *v) noexcept {
    if (!v) return E_INVALIDARG;
    if (v->vt & VT_BYREF) {
        // A reference owns nothing.
    } else if (v->vt & VT_ARRAY) {
        SafeArrayDestroy(v->parray);
    } else if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if (v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) {
        if (v->punkVal) v->punkVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT *dest, const VARIANT *src) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            if (src->parray) {
                copy.parray = SafeArrayCreateBytes(src->parray->data, src->parray->elementCount);
                if (!copy.parray) return E_OUTOFMEMORY;
            }
        } else if (src->vt == VT_BSTR) {
            if (src->bstrVal) {
                copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char *>(src->bstrVal),
                                                     SysStringByteLen(src->bstrVal));
                if (!copy.bstrVal) return E_OUTOFMEMORY;
            }
        } else if (src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) {
            if (src->punkVal) src->punkVal->AddRef();
        }
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

namespace {

bool ToDouble(const VARIANT &v, double *out) {
    switch (v.vt) {
        case VT_I1:
            *out = v.cVal;
            return true;
        case VT_UI1:
            *out = v.bVal;
            return true;
        case VT_I2:
            *out = v.iVal;
            return true;
        case VT_UI2:
            *out = v.uiVal;
            return true;
        case VT_I4:
            *out = v.lVal;
            return true;
        case VT_UI4:
            *out = v.ulVal;
            return true;
        case VT_INT:
            *out = v.intVal;
            return true;
        case VT_UINT:
            *out = v.uintVal;
            return true;
        case VT_I8:
            *out = static_cast<double>(v.llVal);
            return true;
        case VT_UI8:
            *out = static_cast<double>(v.ullVal);
            return true;
        case VT_R4:
            *out = v.fltVal;
            return true;
        case VT_R8:
            *out = v.dblVal;
            return true;
        case VT_CY:
            *out = static_cast<double>(v.cyVal.int64) / 10000.0;
            return true;
        case VT_BOOL:
            *out = v.boolVal ? -1.0 : 0.0;
            return true;
        case VT_DECIMAL: {
            if (v.decVal.scale > 28) return false;
            double magnitude = static_cast<double>(v.decVal.hi32) * 18446744073709551616.0 +
                               static_cast<double>(v.decVal.lo64);
            magnitude /= std::pow(10.0, v.decVal.scale);
            *out = (v.decVal.sign & DECIMAL_NEG) ? -magnitude : magnitude;
            return true;
        }
        default:
            return false;
    }
}

// Days from 1970-01-01 to a proleptic Gregorian date, and back.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// `z` counts days from 1970-01-01 and lies after 0000-03-01, so that all of
// it is unsigned 32-bit arithmetic, the cheaper kind.
void CivilFromDays(std::int64_t z, unsigned *y, unsigned *m, unsigned *d) {
    const auto days = static_cast<std::uint32_t>(z + 719468);
    const std::uint32_t era = days / 146097;
    const std::uint32_t doe = days - era * 146097;
    const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint32_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

constexpr std::int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);
constexpr double kMinDate = static_cast<double>(DaysFromCivil(100, 1, 1) - kOleEpoch);
constexpr double kMaxDate = static_cast<double>(DaysFromCivil(9999, 12, 31) - kOleEpoch) + 1.0;

}  // namespace

HRESULT VariantChangeType(VARIANT *dest, const VARIANT *src, std::uint16_t /*flags*/, VARTYPE vt) noexcept {
    if (!dest || !src) return E_INVALIDARG;
    if (vt != VT_R8) return DISP_E_TYPEMISMATCH;
    double value = 0;
    if (!ToDouble(*src, &value)) return DISP_E_TYPEMISMATCH;
    VariantClear(dest);
    dest->vt = VT_R8;
    dest->dblVal = value;
    return S_OK;
}

int VariantTimeToSystemTime(double date, SYSTEMTIME *out) noexcept {
    if (!out || !std::isfinite(date) || date <= kMinDate - 1.0 || date >= kMaxDate) return 0;
    // The whole part counts days (towards zero); the fraction is the time of
    // day whatever the sign, so -1.25 is 29 December 1899 at 06:00.
    // Truncation by conversion: the range above fits any integer type.
    auto day = static_cast<std::int32_t>(date);
    const auto whole = static_cast<double>(day);
    // A date's double holds its time of day only to within half a unit in its
    // last place (a microsecond today, 40 at the year 9999), so an exact half
    // second may be stored just below the half. That noise, and no more, is
    // allowed for in the one rounding to the second, half up: rounding to
    // milliseconds first would carry 0.4995 s up twice.
    const double units = std::max(std::nextafter(std::fabs(date), INFINITY) - std::fabs(date), 0x1p-52);
    const double noise = 2.0 * units * 86400.0;
    // Half up by truncation: the sum is positive and far below 2^31.
    auto seconds = static_cast<std::int32_t>(std::fabs(date - whole) * 86400.0 + 0.5 + noise);
    if (seconds >= 86400 && static_cast<double>(day + 1) >= kMaxDate) {
        // Rounding up would leave the calendar the value is inside of.
        seconds = 86399;
    } else if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    unsigned y, m, d;
    CivilFromDays(day + kOleEpoch, &y, &m, &d);
    if (y < 100 || y > 9999) return 0;
    out->wYear = static_cast<std::uint16_t>(y);
    out->wMonth = static_cast<std::uint16_t>(m);
    out->wDay = static_cast<std::uint16_t>(d);
    // 0000-03-01 was a Wednesday; the count from it is never negative here.
    out->wDayOfWeek =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(day + kOleEpoch + 719468 + 3) % 7);
    out->wHour = static_cast<std::uint16_t>(seconds / 3600);
    out->wMinute = static_cast<std::uint16_t>(seconds / 60 % 60);
    out->wSecond = static_cast<std::uint16_t>(seconds % 60);
    out->wMilliseconds = 0;
    return 1;
}

bool IsCalendarTime(const SYSTEMTIME &t) noexcept {
    static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wYear < 100 || t.wYear > 9999 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > kMonthDays[t.wMonth - 1] || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
        t.wMilliseconds > 999)
        return false;
    const bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    return !(t.wMonth == 2 && t.wDay == 29 && !leap);
}

int SystemTimeToVariantTime(const SYSTEMTIME *in, double *date) noexcept {
    if (!in || !date || !IsCalendarTime(*in)) return 0;
    const double day = static_cast<double>(DaysFromCivil(in->wYear, in->wMonth, in->wDay) - kOleEpoch);
    const double fraction =
        (in->wHour * 3600.0 + in->wMinute * 60.0 + in->wSecond + in->wMilliseconds / 1000.0) / 86400.0;
    // Before the epoch the time of day still counts forward from midnight.
    *date = day >= 0 ? day + fraction : day - fraction;
    return 1;
}

double WithSecondFraction(double calendar, double seconds) noexcept {
    const double extra = seconds / 86400.0;
    // Stored as a double before the check: x87 arithmetic (32-bit Windows) would check a wider value
    // than the one the caller gets.
    volatile double stored = calendar >= 0 ? calendar + extra : calendar - extra;
    const double date = stored;
    if (date > kMinDate && date < kMaxDate - 1.0) return date;
    SYSTEMTIME fields{};
    return VariantTimeToSystemTime(date, &fields) ? date : calendar;
}

bool IndexFromVariant(const VARIANT &index, std::int64_t *position) noexcept {
    switch (index.vt) {
        case VT_I1:
            *position = index.cVal;
            return true;
        case VT_UI1:
            *position = index.bVal;
            return true;
        case VT_I2:
            *position = index.iVal;
            return true;
        case VT_UI2:
            *position = index.uiVal;
            return true;
        case VT_I4:
            *position = index.lVal;
            return true;
        case VT_UI4:
            *position = index.ulVal;
            return true;
        case VT_INT:
            *position = index.intVal;
            return true;
        case VT_UINT:
            *position = index.uintVal;
            return true;
        case VT_I8:
            *position = index.llVal;
            return true;
        default:
            return false;
    }
}

}  // namespace tessorin::platform
