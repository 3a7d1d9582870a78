// How every provider reports a failure it finds itself, one it has no words for, and a server's
// own account of one; each provider's check.cpp keeps only how its native calls' outcomes map to
// a status.
#pragma once

#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "platform/ado/error_collection.h"
#include "platform/com/error_info.h"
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

// A server's account of a call, its messages (each with a `native` and a `text`) in order:
// clears `errors` and adds every message as a failure of `status`; what memory does not hold is
// left out.
template <class Message>
void Record(HRESULT status, const std::vector<Message> &messages, ErrorCollection &errors) noexcept {
    errors.Clear();
    for (const Message &message : messages) {
        try {
            if (!errors.Add(message.native, message.text, status)) return;
        } catch (const std::bad_alloc &) {
            return;
        }
    }
}

// The same, and sets the thread's error object to `error`'s text. Without memory for every entry
// the status and the error object still go out.
template <class Message>
HRESULT Report(HRESULT status, const std::vector<Message> &messages, const Message &error,
               ErrorCollection &errors) noexcept {
    Record(status, messages, errors);
    return FailWith(status, error.text);
}

}  // namespace tessorin::platform
