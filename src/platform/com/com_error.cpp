#include "platform/com/com_error.h"

#include <new>

#include "platform/com/library_messages.h"
#include "platform/os/system_message.h"

namespace tessorin::platform {
namespace {

void AppendHex(std::u16string &out, std::uint32_t value) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    char16_t digits[8];
    int n = 0;
    do {
        digits[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) out.push_back(digits[--n]);
}

void AppendDecimal(std::u16string &out, std::uint32_t value) {
    char16_t digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out.push_back(digits[--n]);
}

std::u16string BuildMessage(HRESULT status) {
    // The system's text first, as Windows has it; where it has none, the library's own.
    std::optional<std::u16string> system_text = SystemMessageText(status);
    if (!system_text) {
        if (const auto own = LibraryMessageText(status)) system_text.emplace(*own);
    }
    if (system_text) {
        std::u16string text(*system_text);
        if (text.size() > 1 && text.back() == u'\n') {
            text.pop_back();
            if (!text.empty() && text.back() == u'\r') text.pop_back();
        }
        return text;
    }
    const auto bits = static_cast<std::uint32_t>(status);
    std::u16string text;
    if (bits >= 0x80040200u && bits <= 0x8004FFFFu && bits != 0x80040200u) {
        text = u"IDispatch error #";
        AppendDecimal(text, bits - 0x80040200u);
    } else {
        text = u"Unknown error 0x";
        AppendHex(text, bits);
    }
    return text;
}

}  // namespace

const char16_t *ComError::ErrorMessage() const noexcept {
    if (!message_) {
        try {
            message_ = BuildMessage(status_);
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    return message_->c_str();
}

std::optional<std::u16string> ComError::Description() const {
    if (!info_) return std::nullopt;
    ScopedBstr text;
    if (Failed(info_->GetDescription(text.Out())) || !text.Get()) return std::nullopt;
    return std::u16string(text.View());
}

void RaiseFailure(HRESULT status, Unknown *object, InterfaceId iid) {
    RefPtr<ErrorInfo> info;
    if (object && object->InterfaceSupportsErrorInfo(iid) == S_OK) {
        RefPtr<ErrorInfo> taken;
        if (GetErrorInfo(taken) == S_OK) info = std::move(taken);
    }
    throw ComError(status, std::move(info));
}

void Raise(HRESULT status) {
    throw ComError(status);
}

}  // namespace tessorin::platform
