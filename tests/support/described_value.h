// A reading of values that a table of cases can state, for the suites of
// the providers over servers.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/com/unsigned96.h"
#include "platform/com/variant.h"
#include "platform/text/utf.h"

namespace tessorin::testing {

inline std::string Shortest(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

inline std::string Shortest(float value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A value as "type text": "i4 42", "decimal -1.50", "date 2015-03-07 13:45:30.250",
// "text …", "bytes 00ff", "null".
inline std::string Describe(const platform::VARIANT &v) {
    using namespace platform;
    switch (v.vt) {
        case VT_NULL:
            return "null";
        case VT_I2:
            return "i2 " + std::to_string(v.iVal);
        case VT_I4:
            return "i4 " + std::to_string(v.lVal);
        case VT_R4:
            return "r4 " + Shortest(v.fltVal);
        case VT_R8:
            return "r8 " + Shortest(v.dblVal);
        case VT_BOOL:
            return v.boolVal == VARIANT_TRUE    ? "bool true"
                   : v.boolVal == VARIANT_FALSE ? "bool false"
                                                : "bool ?";
        case VT_BSTR:
            return "text " + ToUtf8(BstrView(v.bstrVal));
        case VT_DATE: {
            // The whole days and, whatever the sign, the time of day after them.
            const double day = std::trunc(v.date);
            const long long milliseconds = std::llround(std::fabs(v.date - day) * 86400000.0);
            SYSTEMTIME t{};
            if (!VariantTimeToSystemTime(day, &t)) return "date out of range";
            char text[48];
            std::snprintf(text, sizeof text, "date %04u-%02u-%02u %02lld:%02lld:%02lld.%03lld", t.wYear,
                          t.wMonth, t.wDay, milliseconds / 3600000, milliseconds / 60000 % 60,
                          milliseconds / 1000 % 60, milliseconds % 1000);
            return text;
        }
        case VT_DECIMAL: {
            // hi32, then lo64 in two 32-bit steps.
            Unsigned96 magnitude = v.decVal.hi32;
            for (const std::uint64_t part : {v.decVal.lo64 >> 32, v.decVal.lo64 & 0xFFFFFFFFu}) {
                magnitude.MultiplyAdd(65536, 0);
                magnitude.MultiplyAdd(65536, static_cast<std::uint32_t>(part));
            }
            std::string digits;
            do digits.insert(digits.begin(), static_cast<char>('0' + magnitude.DivideBy(10)));
            while (!magnitude.IsZero());
            if (digits.size() <= v.decVal.scale) digits.insert(0, v.decVal.scale + 1 - digits.size(), '0');
            if (v.decVal.scale) digits.insert(digits.size() - v.decVal.scale, ".");
            return std::string("decimal ") + (v.decVal.sign ? "-" : "") + digits;
        }
        case VT_ARRAY | VT_UI1: {
            static constexpr char kHex[] = "0123456789abcdef";
            std::string text = "bytes ";
            for (std::uint32_t i = 0; i < v.parray->elementCount; ++i) {
                text += kHex[v.parray->data[i] >> 4];
                text += kHex[v.parray->data[i] & 15];
            }
            return text;
        }
        default:
            return "vt " + std::to_string(v.vt);
    }
}

}  // namespace tessorin::testing
