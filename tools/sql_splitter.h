// Cuts SQL text into statements as a database shell does: a statement ends at a ';' outside quotes,
// comments, dollar quotes and a trigger's body, or at the end of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessorin::cli {

struct SqlStatement {
    std::string text;  // from its first token up to its ';' (left out), comments inside kept
    std::size_t line;  // the 1-based line of its first token

    bool operator==(const SqlStatement &) const = default;
};

// Takes input in pieces of any size, so that a shell can run each statement as soon as its ';' is
// typed. Statements of nothing but blanks and comments are left out.
class SqlSplitter {
public:
    // The statements the piece completes.
    std::vector<SqlStatement> Feed(std::string_view piece);
    // The input has ended: what is left, as a statement without its ';'. The splitter starts afresh.
    std::vector<SqlStatement> Finish();
    // Whether the input so far ends inside a statement, a quote or a block comment: where a shell
    // shows its continuation prompt.
    bool InStatement() const;

private:
    enum class State { Code, SingleQuote, DoubleQuote, Backtick, Bracket, LineComment, BlockComment, Dollar };
    // How far the leading words tell a CREATE TRIGGER statement, whose body holds ';'s.
    enum class Lead { Start, AfterExplain, AfterCreate, Other, Trigger };
    enum class Body { None, Open, Closed };

    // Scans what it can; stops early where a decision needs input that has not come yet.
    void Scan(bool at_end, std::vector<SqlStatement> &out);
    // Scans one unit at pos_; false when it needs more input.
    bool Step(bool at_end, std::vector<SqlStatement> &out);
    void Advance(std::size_t count);
    void MarkToken();
    void OnWord(std::string_view word);
    void EndStatement(std::size_t end, std::vector<SqlStatement> &out);

    std::string text_;  // unscanned input and the statement it belongs to
    std::size_t pos_ = 0;
    std::size_t start_ = std::string::npos;  // the statement's first token in text_
    std::size_t line_ = 1;                   // the line of text_[pos_]
    std::size_t start_line_ = 0;
    State state_ = State::Code;
    std::string tag_;  // the open dollar quote's "$tag$"
    Lead lead_ = Lead::Start;
    Body body_ = Body::None;
    bool body_statement_start_ = false;  // the next token begins a statement of the trigger's body
};

// All statements of a whole text.
std::vector<SqlStatement> SplitSql(std::string_view text);

}  // namespace tessorin::cli
