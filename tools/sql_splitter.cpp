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

// What an END inside a trigger's body ends besides a BEGIN block (MySQL's compound statements).
bool EndsAnInnerStatement(std::string_view word) {
    for (const std::string_view inner : {"IF", "LOOP", "WHILE", "CASE", "REPEAT", "FOR"})
        if (IsKeyword(word, inner)) return true;
    return false;
}

// Words after which a statement of a body begins (IF … THEN, ELSE, WHILE … DO, LOOP, REPEAT).
bool StartsInnerStatements(std::string_view word) {
    for (const std::string_view lead : {"THEN", "ELSE", "DO", "LOOP", "REPEAT"})
        if (IsKeyword(word, lead)) return true;
    return false;
}

constexpr std::size_t kNoCopyEnd = 3;  // the current line of a COPY's rows is no "\\."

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
    const char *open = nullptr;
    switch (state_) {
        case State::SingleQuote:
            open = "a string ('...') never closed";
            break;
        case State::DoubleQuote:
        case State::Backtick:
        case State::Bracket:
            open = "a quoted name never closed";
            break;
        case State::BlockComment:
            open = "a comment (/* ... */) never closed";
            break;
        case State::Dollar:
            open = "a dollar quote never closed";
            break;
        case State::Code:
        case State::LineComment:
        case State::CopyData:
            break;
    }
    if (open) {
        out.push_back({std::string("the input ends inside ") + open + "; the statement is not run",
                       open_line_, SqlStatement::Kind::Unterminated});
    } else if (lead_ == Lead::Trigger && body_ == Body::Open && delimiter_ == ";") {
        out.push_back(
            {"the input ends inside a trigger's body (BEGIN without its END); the statement is not run",
             start_line_, SqlStatement::Kind::Unterminated});
    } else {
        EndStatement(text_.size(), out);
    }
    *this = SqlSplitter();
    return out;
}

bool SqlSplitter::InStatement() const {
    return start_ != std::string::npos || state_ == State::BlockComment || state_ == State::CopyData;
}

void SqlSplitter::Scan(bool at_end, std::vector<SqlStatement> &out) {
    while (pos_ < text_.size() && Step(at_end, out)) {
    }
}

void SqlSplitter::Advance(std::size_t count) {
    for (const char c : std::string_view(text_).substr(pos_, count)) {
        if (c == '\n') {
            if (!after_cr_) ++line_;
            after_cr_ = false;
        } else {
            if (c == '\r') ++line_;
            after_cr_ = c == '\r';
        }
    }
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
                    : IsKeyword(word, "CREATE")                       ? Lead::AfterCreate
                    : lead_ == Lead::Start && IsKeyword(word, "COPY") ? Lead::AfterCopy
                                                                      : Lead::Other;
            return;
        case Lead::AfterCopy:
            lead_ = Lead::Copy;  // the table's name
            return;
        case Lead::Copy:
            if (IsKeyword(word, "FROM")) lead_ = Lead::CopyFrom;
            return;
        case Lead::CopyFrom:
            lead_ = IsKeyword(word, "STDIN") ? Lead::CopyFromStdin : Lead::Copy;
            return;
        case Lead::CopyFromStdin:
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
    if (body_ == Body::Ending) {
        // END IF, END LOOP, … end a statement of the body; END alone or with a label, a block.
        if (EndsAnInnerStatement(word)) {
            body_ = Body::Open;
        } else {
            CloseBlock();
        }
        body_statement_start_ = false;
        return;
    }
    const bool statement_start = body_ == Body::Open && body_statement_start_;
    if (statement_start && IsKeyword(word, "END")) {
        body_ = Body::Ending;
    } else if (statement_start && IsKeyword(word, "BEGIN")) {
        ++body_depth_;
    }
    body_statement_start_ = body_ == Body::Open && StartsInnerStatements(word);
}

void SqlSplitter::CloseBlock() {
    if (body_depth_ > 0) {
        --body_depth_;
        body_ = Body::Open;
    } else {
        body_ = Body::Closed;
    }
}

void SqlSplitter::EndStatement(std::size_t end, std::vector<SqlStatement> &out) {
    if (start_ != std::string::npos) {
        std::string text = text_.substr(start_, end - start_);
        text.erase(text.find_last_not_of(kBlanks) + 1);
        const bool copy = lead_ == Lead::CopyFromStdin;
        out.push_back({std::move(text), start_line_,
                       copy ? SqlStatement::Kind::CopyFromStdin : SqlStatement::Kind::Run});
        if (copy) {
            // Its rows begin on the next line, as psql reads them.
            state_ = State::CopyData;
            copy_match_ = kNoCopyEnd;
        }
    }
    start_ = std::string::npos;
    lead_ = Lead::Start;
    body_ = Body::None;
    body_statement_start_ = false;
    body_depth_ = 0;
}

bool SqlSplitter::TakeDelimiter(std::size_t word_end, bool at_end) {
    std::size_t line_end = text_.find_first_of("\r\n", word_end);
    if (line_end == std::string::npos) {
        if (!at_end) return false;
        line_end = text_.size();
    }
    const std::size_t begin = std::min(text_.find_first_not_of(" \t", word_end), line_end);
    const std::size_t stop = std::min(text_.find_first_of(" \t", begin), line_end);
    // "DELIMITER" alone changes nothing, as the mysql client refuses it.
    if (stop > begin) delimiter_ = text_.substr(begin, stop - begin);
    Advance(line_end - pos_);
    return true;
}

int SqlSplitter::AtDelimiter(bool at_end) const {
    const std::size_t available = std::min(text_.size() - pos_, delimiter_.size());
    if (text_.compare(pos_, available, delimiter_, 0, available) != 0) return 0;
    if (available == delimiter_.size()) return 1;
    return at_end ? 0 : -1;
}

bool SqlSplitter::SkipCopyData(bool at_end) {
    static constexpr std::string_view kEnd = "\\.";
    const std::size_t size = text_.size();
    std::size_t at = pos_;
    for (; at < size; ++at) {
        const char c = text_[at];
        if (c == '\n' || c == '\r') {
            if (copy_match_ == kEnd.size()) {
                Advance(at + 1 - pos_);
                state_ = State::Code;
                return true;
            }
            copy_match_ = 0;
        } else if (copy_match_ < kEnd.size() && c == kEnd[copy_match_]) {
            ++copy_match_;
        } else {
            copy_match_ = kNoCopyEnd;
        }
    }
    Advance(at - pos_);
    if (at_end) state_ = State::Code;
    return true;
}

bool SqlSplitter::Step(bool at_end, std::vector<SqlStatement> &out) {
    const std::size_t size = text_.size();
    const std::size_t rest = size - pos_;
    // Whether deciding needs the byte at `end`, which has not come yet.
    const auto undecided = [&](std::size_t end) { return end >= size && !at_end; };
    const auto symbol = [&] {
        MarkToken();
        // COPY (query) TO: the query's FROM is none of the COPY's.
        if (lead_ == Lead::CopyFrom)
            lead_ = Lead::Copy;
        else if (lead_ != Lead::Trigger && lead_ != Lead::Copy && lead_ != Lead::CopyFromStdin)
            lead_ = Lead::Other;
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
        case State::CopyData:
            return SkipCopyData(at_end);
        case State::Code:
            break;
    }

    const char c = text_[pos_];
    if (IsBlank(c)) {
        Advance(1);
        return true;
    }
    if (delimiter_ != ";") {
        const int delimiter = AtDelimiter(at_end);
        if (delimiter < 0) return false;
        if (delimiter > 0) {
            EndStatement(pos_, out);
            Advance(delimiter_.size());
            return true;
        }
    }
    switch (c) {
        case '-':
        case '/':
            if (undecided(pos_ + 1)) return false;
            if (pos_ + 1 < size && text_[pos_ + 1] == (c == '-' ? '-' : '*')) {
                state_ = c == '-' ? State::LineComment : State::BlockComment;
                open_line_ = line_;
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
            open_line_ = line_;
            state_ = c == '\''  ? State::SingleQuote
                     : c == '"' ? State::DoubleQuote
                     : c == '`' ? State::Backtick
                                : State::Bracket;
            Advance(1);
            return true;
        case ';':
            if (delimiter_ != ";") {
                symbol();
                Advance(1);
                return true;
            }
            if (lead_ == Lead::Trigger && body_ == Body::Ending) CloseBlock();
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
                open_line_ = line_;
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
    if (start_ == std::string::npos && end < size && (text_[end] == ' ' || text_[end] == '\t') &&
        IsKeyword(std::string_view(text_).substr(pos_, end - pos_), "DELIMITER"))
        return TakeDelimiter(end, at_end);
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
