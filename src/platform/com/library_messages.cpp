#include "platform/com/library_messages.h"

namespace tessorin::platform {
namespace {

struct MessageRow {
    HRESULT status;
    std::u16string_view text;
};

// Only the statuses this layer produces on its own account; every other
// status, the providers' own included, has no text here.
constexpr MessageRow kMessages[] = {
    {E_NOTIMPL, u"Not implemented."},
    {E_NOINTERFACE, u"Interface not supported."},
    {E_POINTER, u"Invalid pointer."},
    {E_FAIL, u"Unspecified failure."},
    {E_UNEXPECTED, u"Unexpected failure."},
    {E_OUTOFMEMORY, u"Out of memory."},
    {E_INVALIDARG, u"Invalid argument."},
    {DISP_E_TYPEMISMATCH, u"Value types do not match."},
    {DISP_E_OVERFLOW, u"Value out of range."},
    {CO_E_NOTINITIALIZED, u"The data-access layer has not been started on this thread."},
};

}  // namespace

std::optional<std::u16string_view> LibraryMessageText(HRESULT status) noexcept {
    for (const MessageRow &row : kMessages)
        if (row.status == status) return row.text;
    return std::nullopt;
}

}  // namespace tessorin::platform
