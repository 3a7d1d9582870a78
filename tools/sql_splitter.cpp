#include "sql_splitter.h"

#include <algorithm>

namespace tessorin::cli {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

bool IsBlank(char c) {
    return kBlanks.find(c) != std::string_view::npos;
}

bool IsLetter(char c) {
    // Bytes of UTF-8 sequences count as letters: identifiers may hold any character.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// '$' belongs to words too, so "a$b$" is one name, never a dollar quote.
bool IsWordChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '$';
}

bool IsKeyword(std::string_view word, std::string_view keyword) {
    return word.size() == keyword.size() &&
           std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
               return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
           });
}

}  // namespace

std::vector<SqlStatement> SqlSplitter::Feed(std::string_view piece) {
    text_.append(piece);
    std::vector<SqlStatement> out;
    Scan(false, out);
    // Only the open statement and the unscanned rest are kept, whatever the input's length.
    const std::size_t keep_from = std::min(start_, pos_);
    text_.erase(0, keep_from);
    pos_ -= keep_from;
    if (start_ != std::string::npos) start_ -= keep_from;
    return out;
}

std::vector<SqlStatement> SqlSplitter::Finish() {
    std::vector<SqlStatement> out;
    Scan(true, out);
    EndStatement(text_.size(), out);
    *this = SqlSplitter();
    return out;
}

bool SqlSplitter::InStatement() const {
    return start_ != std::string::npos || state_ == State::BlockComment;
}

void SqlSplitter::Scan(bool at_end, std::vector<SqlStatement> &out) {
    while (pos_ < text_.size() && Step(at_end, out)) {
    }
}

void SqlSplitter::Advance(std::size_t count) {
    line_ += static_cast<std::size_t>(std::count(text_.begin() + pos_, text_.begin() + pos_ + count, '\n'));
    pos_ += count;
}

void SqlSplitter::MarkToken() {
    if (start_ != std::string::npos) return;
    start_ = pos_;
    start_line_ = line_;
}

void SqlSplitter::OnWord(std::string_view word) {
    switch (lead_) {
        case Lead::Start:
        case Lead::AfterExplain:
            lead_ = IsKeyword(word, "EXPLAIN") || IsKeyword(word, "QUERY") || IsKeyword(word, "PLAN")
                        ? Lead::AfterExplain
                    : IsKeyword(word, "CREATE") ? Lead::AfterCreate
                                                : Lead::Other;
            return;
        case Lead::AfterCreate:
            if (IsKeyword(word, "TRIGGER")) {
                lead_ = Lead::Trigger;
            } else if (!IsKeyword(word, "TEMP") && !IsKeyword(word, "TEMPORARY")) {
                lead_ = Lead::Other;
            }
            return;
        case Lead::Other:
            return;
        case Lead::Trigger:
            break;
    }
    // SQLite lets BEGIN and END name columns and tables, and a CASE ends in END too. The body ends
    // only at an END that begins one of its statements, which nothing else can: counting BEGINs,
    // CASEs and ENDs would be fooled by "SET end = 1". Opening the body too early, at a trigger
    // named "begin", does no harm: no ';' comes before the real BEGIN.
    if (body_ == Body::None) {
        if (IsKeyword(word, "BEGIN")) {
            body_ = Body::Open;
            body_statement_start_ = true;
        }
        return;
    }
    if (body_ == Body::Open && body_statement_start_ && IsKeyword(word, "END")) body_ = Body::Closed;
    body_statement_start_ = false;
}

void SqlSplitter::EndStatement(std::size_t end, std::vector<SqlStatement> &out) {
    if (start_ != std::string::npos) {
        std::string text = text_.substr(start_, end - start_);
        text.erase(text.find_last_not_of(kBlanks) + 1);
        out.push_back({std::move(text), start_line_});
    }
    start_ = std::string::npos;
    lead_ = Lead::Start;
    body_ = Body::None;
    body_statement_start_ = false;
}

bool SqlSplitter::Step(bool at_end, std::vector<SqlStatement> &out) {
    const std::size_t size = text_.size();
    const std::size_t rest = size - pos_;
    // Whether deciding needs the byte at `end`, which has not come yet.
    const auto undecided = [&](std::size_t end) { return end >= size && !at_end; };
    const auto symbol = [&] {
        MarkToken();
        if (lead_ != Lead::Trigger) lead_ = Lead::Other;
        body_statement_start_ = false;
    };
    switch (state_) {
        case State::SingleQuote:
        case State::DoubleQuote:
        case State::Backtick: {
            // A doubled quote closes the quote and opens it again at once.
            const char quote = state_ == State::SingleQuote ? '\'' : state_ == State::DoubleQuote ? '"' : '`';
            const std::size_t at = text_.find(quote, pos_);
            if (at == std::string::npos) {
                Advance(rest);
            } else {
                Advance(at + 1 - pos_);
                state_ = State::Code;
            }
            return true;
        }
        case State::Bracket: {
            const std::size_t at = text_.find(']', pos_);
            if (at == std::string::npos) {
                Advance(rest);
                return true;
            }
            Advance(at - pos_);
            if (undecided(at + 1)) return false;
            // "]]" stands for one ']' where brackets quote (SQL Server).
            if (at + 1 < size && text_[at + 1] == ']') {
                Advance(2);
            } else {
                Advance(1);
                state_ = State::Code;
            }
            return true;
        }
        case State::LineComment: {
            const std::size_t at = text_.find('\n', pos_);
            if (at == std::string::npos) {
                Advance(rest);
            } else {
                Advance(at + 1 - pos_);
                state_ = State::Code;
            }
            return true;
        }
        case State::BlockComment: {
            // Not nested, as in SQLite.
            const std::size_t at = text_.find("*/", pos_);
            if (at != std::string::npos) {
                Advance(at + 2 - pos_);
                state_ = State::Code;
                return true;
            }
            const std::size_t hold = !at_end && text_.back() == '*' ? 1 : 0;
            Advance(rest - hold);
            return hold == 0;
        }
        case State::Dollar: {
            const std::size_t at = text_.find(tag_, pos_);
            if (at != std::string::npos) {
                Advance(at + tag_.size() - pos_);
                state_ = State::Code;
                return true;
            }
            // The tail may be the start of the closing tag.
            const std::size_t hold = at_end ? 0 : std::min(rest, tag_.size() - 1);
            Advance(rest - hold);
            return hold == 0;
        }
        case State::Code:
            break;
    }

    const char c = text_[pos_];
    if (IsBlank(c)) {
        Advance(1);
        return true;
    }
    switch (c) {
        case '-':
        case '/':
            if (undecided(pos_ + 1)) return false;
            if (pos_ + 1 < size && text_[pos_ + 1] == (c == '-' ? '-' : '*')) {
                state_ = c == '-' ? State::LineComment : State::BlockComment;
                Advance(2);
                return true;
            }
            symbol();
            Advance(1);
            return true;
        case '\'':
        case '"':
        case '`':
        case '[':
            symbol();
            state_ = c == '\''  ? State::SingleQuote
                     : c == '"' ? State::DoubleQuote
                     : c == '`' ? State::Backtick
                                : State::Bracket;
            Advance(1);
            return true;
        case ';':
            if (lead_ == Lead::Trigger && body_ == Body::Open) {
                MarkToken();
                body_statement_start_ = true;
            } else {
                EndStatement(pos_, out);
            }
            Advance(1);
            return true;
        case '$': {
            // "$$" or "$tag$" opens a dollar quote; "$1" and SQLite's "$name" are parameters.
            std::size_t end = pos_ + 1;
            if (end < size && IsLetter(text_[end]))
                while (end < size && (IsLetter(text_[end]) || IsDigit(text_[end]))) ++end;
            if (undecided(end)) return false;
            symbol();
            if (end < size && text_[end] == '$') {
                tag_ = text_.substr(pos_, end + 1 - pos_);
                state_ = State::Dollar;
                Advance(tag_.size());
            } else {
                Advance(1);
            }
            return true;
        }
        default:
            break;
    }
    if (!IsWordChar(c)) {
        symbol();
        Advance(1);
        return true;
    }
    std::size_t end = pos_;
    while (end < size && IsWordChar(text_[end])) ++end;
    if (undecided(end)) return false;
    MarkToken();
    OnWord(std::string_view(text_).substr(pos_, end - pos_));
    Advance(end - pos_);
    return true;
}

std::vector<SqlStatement> SplitSql(std::string_view text) {
    SqlSplitter splitter;
    std::vector<SqlStatement> statements = splitter.Feed(text);
    for (SqlStatement &last : splitter.Finish()) statements.push_back(std::move(last));
    return statements;
}

}  // namespace tessorin::cli
