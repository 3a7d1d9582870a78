// Cuts SQL text into statements as a database shell does: a statement ends at a ';' outside quotes,
// comments, dollar quotes and a trigger's body, or at the end of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessorin::cli {

struct SqlStatement {
    enum class Kind {
        Run,
        // The input ended inside a quote, a comment, a dollar quote or a trigger's body: `text` says
        // which, and nothing of it is run.
        Unterminated,
        // COPY ... FROM STDIN: its rows, up to a line "\.", were skipped; a shell has none to send.
        CopyFromStdin,
    };
    std::string text;  // from its first token up to its ';' (left out), comments inside kept
    std::size_t line;  // the 1-based line of its first token
    Kind kind = Kind::Run;

    bool operator==(const SqlStatement &) const = default;
};

// Takes input in pieces of any size, so that a shell can run each statement as soon as its ';' is
// typed; only the statement that is open is kept. Statements of nothing but blanks and comments are
// left out. As the mysql client does, a line "DELIMITER x" at a statement's start makes x end the
// statements after it. A line ends at LF, CRLF or a lone CR.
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
    enum class State {
        Code,
        SingleQuote,
        DoubleQuote,
        Backtick,
        Bracket,
        LineComment,
        BlockComment,
        Dollar,
        CopyData
    };
    // How far the leading words tell a CREATE TRIGGER statement, whose body holds ';'s, or a COPY.
    enum class Lead {
        Start,
        AfterExplain,
        AfterCreate,
        Other,
        Trigger,
        AfterCopy,
        Copy,
        CopyFrom,
        CopyFromStdin
    };
    // Ending: an END began a statement of the body; the next word tells whether it ends the body
    // or an IF, a LOOP, a CASE … inside it.
    enum class Body { None, Open, Ending, Closed };

    // Scans what it can; stops early where a decision needs input that has not come yet.
    void Scan(bool at_end, std::vector<SqlStatement> &out);
    // Scans one unit at pos_; false when it needs more input.
    bool Step(bool at_end, std::vector<SqlStatement> &out);
    void Advance(std::size_t count);
    void MarkToken();
    void OnWord(std::string_view word);
    void EndStatement(std::size_t end, std::vector<SqlStatement> &out);
    // An END (or END label) closes a BEGIN block of the body, or the body itself.
    void CloseBlock();
    // A "DELIMITER x" line at pos_, whose first word ends at `word_end`; false when it needs more input.
    bool TakeDelimiter(std::size_t word_end, bool at_end);
    // Whether the delimiter begins at pos_: 1 yes, 0 no, -1 not known until more input comes.
    int AtDelimiter(bool at_end) const;
    // Skips a COPY's rows; false when it needs more input.
    bool SkipCopyData(bool at_end);

    std::string text_;  // unscanned input and the statement it belongs to
    std::size_t pos_ = 0;
    std::size_t start_ = std::string::npos;  // the statement's first token in text_
    std::size_t line_ = 1;                   // the line of text_[pos_]
    std::size_t start_line_ = 0;
    std::size_t open_line_ = 0;  // where the quote or comment that is open began
    bool after_cr_ = false;      // the last byte scanned was a CR, so an LF next ends no line
    State state_ = State::Code;
    std::string delimiter_ = ";";
    std::size_t copy_match_ = 0;  // how much of "\\." the current line of a COPY's rows is so far
    std::string tag_;             // the open dollar quote's "$tag$"
    Lead lead_ = Lead::Start;
    Body body_ = Body::None;
    bool body_statement_start_ = false;  // the next token begins a statement of the trigger's body
    std::size_t body_depth_ = 0;         // of BEGIN … END blocks inside the body
};

// All statements of a whole text.
std::vector<SqlStatement> SplitSql(std::string_view text);

}  // namespace tessorin::cli
