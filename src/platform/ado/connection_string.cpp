#include "platform/ado/connection_string.h"

namespace tessorin::platform {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char16_t Lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

void Describe(std::u16string *error, std::u16string_view what, std::size_t position) {
    if (!error) return;
    *error = what;
    *error += u" at position ";
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + position % 10));
        position /= 10;
    } while (position);
    *error += digits;
    *error += u'.';
}

}  // namespace

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::optional<ConnectionString> ConnectionString::Parse(std::u16string_view text, std::u16string *error) {
    ConnectionString result;
    result.text_ = text;
    std::size_t i = 0;
    // Searched again only once passed: a search from every segment would be
    // quadratic in a long text of empty segments.
    std::size_t eq = text.find(u'=');
    std::size_t semi = text.find(u';');
    while (i < text.size()) {
        const std::size_t begin = i;
        if (eq != std::u16string_view::npos && eq < i) eq = text.find(u'=', i);
        if (semi != std::u16string_view::npos && semi < i) semi = text.find(u';', i);
        if (eq == std::u16string_view::npos || (semi != std::u16string_view::npos && semi < eq)) {
            // A segment without '=' names nothing; blanks between ';' are allowed.
            const std::size_t stop = semi == std::u16string_view::npos ? text.size() : semi;
            if (!Trim(text.substr(i, stop - i)).empty()) {
                Describe(error, u"Connection string has a keyword without '='", i);
                return std::nullopt;
            }
            i = stop + 1;
            continue;
        }
        Pair pair;
        pair.key = Trim(text.substr(i, eq - i));
        std::size_t j = eq + 1;
        while (j < text.size() && IsBlank(text[j])) ++j;
        if (j < text.size() && (text[j] == u'"' || text[j] == u'\'' || text[j] == u'{')) {
            const char16_t open = text[j];
            const char16_t close = open == u'{' ? u'}' : open;
            std::u16string value;
            if (open == u'{') value.push_back(open);
            std::size_t k = j + 1;
            bool closed = false;
            while (k < text.size()) {
                if (text[k] == close) {
                    if (k + 1 < text.size() && text[k + 1] == close) {
                        value.push_back(close);
                        if (open == u'{') value.push_back(close);
                        k += 2;
                        continue;
                    }
                    closed = true;
                    ++k;
                    break;
                }
                value.push_back(text[k++]);
            }
            if (!closed) {
                Describe(error, u"Connection string has an unbalanced quote", j);
                return std::nullopt;
            }
            if (open == u'{') value.push_back(close);
            while (k < text.size() && IsBlank(text[k])) ++k;
            if (k < text.size() && text[k] != u';') {
                Describe(error, u"Connection string has text after a quoted value", k);
                return std::nullopt;
            }
            pair.value = std::move(value);
            i = k;
        } else {
            const std::size_t stop = semi == std::u16string_view::npos ? text.size() : semi;
            pair.value = Trim(text.substr(j, stop - j));
            i = stop;
        }
        pair.begin = begin;
        pair.end = i;
        if (!pair.key.empty()) result.pairs_.push_back(std::move(pair));
        ++i;  // past the ';'
    }
    return result;
}

std::optional<std::u16string> ConnectionString::Get(std::u16string_view key) const {
    std::optional<std::u16string> found;
    for (const Pair &pair : pairs_)
        if (EqualsIgnoreCase(pair.key, key)) found = pair.value;
    return found;
}

std::u16string ConnectionString::Without(std::u16string_view key) const {
    return Without(std::initializer_list<std::u16string_view>{key});
}

std::u16string ConnectionString::Without(std::initializer_list<std::u16string_view> keys) const {
    std::u16string out;
    std::size_t copied = 0;
    for (const Pair &pair : pairs_) {
        bool named = false;
        for (std::u16string_view key : keys) named = named || EqualsIgnoreCase(pair.key, key);
        if (!named) continue;
        out.append(text_, copied, pair.begin - copied);
        copied = pair.end < text_.size() ? pair.end + 1 : pair.end;  // its ';' goes with it
    }
    out.append(text_, copied, std::u16string::npos);
    return out;
}

}  // namespace tessorin::platform
