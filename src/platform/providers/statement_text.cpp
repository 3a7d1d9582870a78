#include "platform/providers/statement_text.h"

namespace tessorin::platform {
namespace {

bool IsBlank(char16_t c) noexcept {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

}  // namespace

bool HoldsNoStatement(std::u16string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::u16string_view rest = text.substr(i);
        if (IsBlank(rest.front()) || rest.front() == u';') {
            ++i;
        } else if (rest.starts_with(u"--")) {
            const std::size_t end = text.find(u'\n', i);
            i = end == std::u16string_view::npos ? text.size() : end + 1;
        } else if (rest.starts_with(u"/*") && !rest.starts_with(u"/*!") && !rest.starts_with(u"/*M!")) {
            const std::size_t end = text.find(u"*/", i + 2);
            i = end == std::u16string_view::npos ? text.size() : end + 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace tessorin::platform
