// How every provider reports a failure it finds itself, and one it has no words for; each
// provider's check.cpp keeps only how its native calls' outcomes map to a status.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ado/error_collection.h"
#include "platform/com/status.h"

namespace tessorin::platform {

inline constexpr std::u16string_view kOutOfMemoryText = u"Out of memory.";

// The native number of the entry of a failure the provider finds itself.
enum class OwnNative : std::uint8_t {
    Zero,    // 0, as SQLite and ODBC number it
    Status,  // the status, so that no entry reads 0
};

// Clears `errors` and adds one entry of `description` as a failure of `status`, sets the
// thread's error object to the same text and returns `status`. Without memory for the entry,
// neither: a bare failure.
HRESULT Fail(OwnNative native, HRESULT status, std::u16string_view description,
             ErrorCollection &errors) noexcept;
HRESULT FailOutOfMemory(OwnNative native, ErrorCollection &errors) noexcept;

// The same with an entry numbered `native`, for an account the provider was given.
HRESULT Report(HRESULT status, std::int32_t native, std::u16string_view description,
               ErrorCollection &errors) noexcept;

// No text could be had: no entry and no error object rather than a stale one.
HRESULT ReportBare(HRESULT status, ErrorCollection &errors) noexcept;

}  // namespace tessorin::platform
