#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/message_box.h"
#include "platform/utf.h"

namespace tessorin::platform {
namespace {

std::atomic<MessageBoxHook> g_hook{nullptr};

}  // namespace

void ShowMessageBox(const char16_t *text, const char16_t *caption) noexcept {
    if (MessageBoxHook hook = g_hook.load()) {
        hook(text, caption);
        return;
    }
    try {
        std::string line = ToUtf8(caption ? std::u16string_view(caption) : std::u16string_view(u"Error"));
        line += ": ";
        line += ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
        line += '\n';
        // One write, so that lines of several processes do not interleave.
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    } catch (...) {
    }
}

void SetMessageBoxHook(MessageBoxHook hook) noexcept { g_hook.store(hook); }

}  // namespace tessorin::platform
