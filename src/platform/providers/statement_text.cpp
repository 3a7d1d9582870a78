#include "platform/providers/statement_text.h"

#include <utility>

namespace tessorin::platform {
namespace {

bool IsBlank(char16_t c) noexcept {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool IsWordStart(char16_t c) noexcept {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
}

bool IsWordPart(char16_t c) noexcept {
    return IsWordStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
}

bool SameWord(std::u16string_view word, std::u16string_view upper) noexcept {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char16_t c = word[i] >= u'a' && word[i] <= u'z' ? char16_t(word[i] - 32) : word[i];
        if (c != upper[i]) return false;
    }
    return true;
}

// Reads PostgreSQL's tokens: words are handed to the caller, everything else is passed over.
class PostgresTokens {
public:
    explicit PostgresTokens(std::u16string_view text) noexcept : text_(text) {}

    enum class Kind { Word, Open, Close, End, Other, Done };
    struct Token {
        Kind kind;
        std::u16string_view word;
    };

    Token Next() noexcept {
        for (;;) {
            if (at_ >= text_.size()) return {Kind::Done, {}};
            const std::u16string_view rest = text_.substr(at_);
            const char16_t c = rest.front();
            if (IsBlank(c) || c == u'\v') {
                ++at_;
            } else if (rest.starts_with(u"--")) {
                const std::size_t end = text_.find(u'\n', at_);
                at_ = end == std::u16string_view::npos ? text_.size() : end + 1;
            } else if (rest.starts_with(u"/*")) {
                SkipBlockComment();
            } else if (c == u'\'' || c == u'"') {
                SkipQuoted(c, false);
                return {Kind::Other, {}};
            } else if ((c == u'e' || c == u'E') && rest.size() > 1 && rest[1] == u'\'') {
                ++at_;
                SkipQuoted(u'\'', true);
                return {Kind::Other, {}};
            } else if (c == u'$' && SkipDollarQuoted()) {
                return {Kind::Other, {}};
            } else if (IsWordStart(c)) {
                const std::size_t begin = at_;
                while (at_ < text_.size() && IsWordPart(text_[at_])) ++at_;
                return {Kind::Word, text_.substr(begin, at_ - begin)};
            } else {
                ++at_;
                if (c == u'(') return {Kind::Open, {}};
                if (c == u')') return {Kind::Close, {}};
                if (c == u';') return {Kind::End, {}};
                return {Kind::Other, {}};
            }
        }
    }

private:
    void SkipBlockComment() noexcept {
        int depth = 0;
        while (at_ < text_.size()) {
            const std::u16string_view rest = text_.substr(at_);
            if (rest.starts_with(u"/*")) {
                ++depth;
                at_ += 2;
            } else if (rest.starts_with(u"*/")) {
                at_ += 2;
                if (--depth == 0) return;
            } else {
                ++at_;
            }
        }
    }

    // From the opening quote; a doubled quote stands for one, and with `backslashes` a backslash
    // takes the unit after it.
    void SkipQuoted(char16_t quote, bool backslashes) noexcept {
        ++at_;
        while (at_ < text_.size()) {
            const char16_t c = text_[at_++];
            if (backslashes && c == u'\\') {
                ++at_;
            } else if (c == quote) {
                if (at_ < text_.size() && text_[at_] == quote) {
                    ++at_;
                } else {
                    return;
                }
            }
        }
    }

    // $tag$ ... $tag$; false, having read nothing, where the `$` opens no quote ($1, a$b).
    bool SkipDollarQuoted() noexcept {
        if (at_ > 0 && IsWordPart(text_[at_ - 1])) return false;
        std::size_t end = at_ + 1;
        if (end < text_.size() && IsWordStart(text_[end])) {
            while (end < text_.size() && IsWordPart(text_[end]) && text_[end] != u'$') ++end;
        }
        if (end >= text_.size() || text_[end] != u'$') return false;
        const std::u16string_view tag = text_.substr(at_, end + 1 - at_);
        const std::size_t close = text_.find(tag, end + 1);
        at_ = close == std::u16string_view::npos ? text_.size() : close + tag.size();
        return true;
    }

    std::u16string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

bool HoldsClientCopy(std::u16string_view text) noexcept {
    PostgresTokens tokens(text);
    bool first = true, copy = false, direction = false;
    int depth = 0;
    for (PostgresTokens::Token t = tokens.Next(); t.kind != PostgresTokens::Kind::Done; t = tokens.Next()) {
        using Kind = PostgresTokens::Kind;
        if (t.kind == Kind::End) {
            first = true;
            copy = direction = false;
            depth = 0;
            continue;
        }
        const bool was_first = std::exchange(first, false);
        if (t.kind == Kind::Open) ++depth;
        if (t.kind == Kind::Close && depth > 0) --depth;
        if (t.kind != Kind::Word) {
            direction = false;
            continue;
        }
        if (was_first) {
            copy = SameWord(t.word, u"COPY");
            continue;
        }
        if (!copy || depth != 0) continue;
        if (direction && (SameWord(t.word, u"STDIN") || SameWord(t.word, u"STDOUT"))) return true;
        direction = SameWord(t.word, u"FROM") || SameWord(t.word, u"TO");
    }
    return false;
}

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

bool HoldsLocalInfile(std::u16string_view text) noexcept {
    bool after_local = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::u16string_view rest = text.substr(at);
        const char16_t c = rest.front();
        if (c == u'\'' || c == u'"' || c == u'`') {
            // A backslash escapes the next character, except in names.
            for (++at; at < text.size() && text[at] != c; ++at)
                if (text[at] == u'\\' && c != u'`') ++at;
            ++at;
            after_local = false;
        } else if (c == u'#' || (rest.starts_with(u"--") && (rest.size() == 2 || IsBlank(rest[2])))) {
            const std::size_t end = text.find(u'\n', at);
            at = end == std::u16string_view::npos ? text.size() : end + 1;
        } else if (rest.starts_with(u"/*!") || rest.starts_with(u"/*M!")) {
            // Its version digits, then code the server runs; its "*/" is passed over as a symbol.
            at += rest[2] == u'!' ? 3 : 4;
            while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') ++at;
        } else if (rest.starts_with(u"/*")) {
            const std::size_t end = text.find(u"*/", at + 2);
            at = end == std::u16string_view::npos ? text.size() : end + 2;
        } else if (IsWordStart(c)) {
            std::size_t end = at + 1;
            while (end < text.size() && IsWordPart(text[end])) ++end;
            const std::u16string_view word = text.substr(at, end - at);
            if (after_local && SameWord(word, u"INFILE")) return true;
            after_local = SameWord(word, u"LOCAL");
            at = end;
        } else {
            if (!IsBlank(c)) after_local = false;
            ++at;
        }
    }
    return false;
}

}  // namespace tessorin::platform
