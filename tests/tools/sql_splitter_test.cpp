// The CLI's statement splitter, in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_splitter.h"

namespace tessorin::cli {

// Runs one table of inputs through the statement splitter twice, first as a whole text with
// SplitSql and then byte by byte through Feed and Finish, and holds both results against the same
// expected list. A row added to the table is thereby tested on both paths. Two further tests cover
// what the table cannot show: what InStatement answers while input is still coming, and how line
// numbers run on across pieces until Finish. gtest finds the PrintTo functions by
// argument-dependent lookup, so they have to stay in the namespace of the type they print.
void PrintTo(const SqlStatement &s, std::ostream *os) {
    *os << "line " << s.line << ": \"" << s.text << "\""
        << (s.kind != SqlStatement::Kind::Run ? " (not run)" : "");
}

namespace {

SqlStatement Open(const std::string &what, std::size_t line) {
    return {"the input ends inside " + what + "; the statement is not run", line,
            SqlStatement::Kind::Unterminated};
}

// Rows that give only a text and a line leave the statement's kind at its default; the COPY rows
// and Open name another one.
struct SplitCase {
    // Ends up in the gtest test name, so it has to be unique within the table and made of letters,
    // digits and underscores.
    const char *name;
    // A C string, so an input ends at its first zero byte and a case cannot contain one.
    const char *input;
    // Texts come without the semicolon or delimiter that ended them and without blanks around
    // them. Lines count from 1 and point at the statement's first token, not at a comment before
    // it.
    std::vector<SqlStatement> expected;
};

const SplitCase kSplitCases[] = {
    {"OneLineEach", "SELECT 1;\nSELECT 2;\n", {{"SELECT 1", 1}, {"SELECT 2", 2}}},
    {"SeveralOnALine", "SELECT 1;SELECT 2; SELECT 3;", {{"SELECT 1", 1}, {"SELECT 2", 1}, {"SELECT 3", 1}}},
    {"OverSeveralLines",
     "SELECT a,\n       b\n  FROM t\n WHERE a > 1\n;\nSELECT 2;",
     {{"SELECT a,\n       b\n  FROM t\n WHERE a > 1", 1}, {"SELECT 2", 6}}},
    {"LastWithoutSemicolon", "SELECT 1;\nSELECT 2\n  FROM t\n", {{"SELECT 1", 1}, {"SELECT 2\n  FROM t", 2}}},
    {"CrLfLineEnds", "SELECT 1\r\n;\r\nSELECT 2\r\n", {{"SELECT 1", 1}, {"SELECT 2", 3}}},
    {"EmptyStatementsSkipped", " ;;\n ; -- nothing\n;\n/* nor this */;\n", {}},
    {"BlankAndCommentOnlyInput", "\n  \n-- a comment\n/* and\n another */\n", {}},
    {"LeadingCommentsLeftOutAndLineOfFirstToken",
     "-- header; with a semicolon\n\n/* block; */ SELECT 1;\n",
     {{"SELECT 1", 3}}},
    {"SemicolonInStrings",
     "INSERT INTO t VALUES ('a;b', 'it''s; fine', '');\nSELECT ''';';",
     {{"INSERT INTO t VALUES ('a;b', 'it''s; fine', '')", 1}, {"SELECT ''';'", 2}}},
    {"StringOverLines", "SELECT 'one;\ntwo';\nSELECT 3;", {{"SELECT 'one;\ntwo'", 1}, {"SELECT 3", 3}}},
    {"SemicolonInQuotedIdentifiers",
     "SELECT \"a;b\", \"c\"\";d\", `e;f`, [g;h] FROM t;\nSELECT 2;",
     {{"SELECT \"a;b\", \"c\"\";d\", `e;f`, [g;h] FROM t", 1}, {"SELECT 2", 2}}},
    {"DoubledBracketInBracketIdentifier",
     "SELECT [a]];b] FROM t; SELECT 2;",
     {{"SELECT [a]];b] FROM t", 1}, {"SELECT 2", 1}}},
    {"SemicolonInComments",
     "SELECT 1 -- not the end; really\n  + 1 /* nor; this */ + 1;\nSELECT 2;",
     {{"SELECT 1 -- not the end; really\n  + 1 /* nor; this */ + 1", 1}, {"SELECT 2", 3}}},
    {"CommentAfterTheSemicolon",
     "SELECT 1; -- done\nSELECT 2; /* done */\n",
     {{"SELECT 1", 1}, {"SELECT 2", 2}}},
    {"BlockCommentsDoNotNest", "/* a /* b */ SELECT 1; */", {{"SELECT 1", 1}, {"*/", 1}}},
    {"MinusAndSlashAreOperators", "SELECT 6-2/1 - -1;SELECT 2;", {{"SELECT 6-2/1 - -1", 1}, {"SELECT 2", 1}}},
    {"DollarQuotedBody",
     "CREATE FUNCTION f() RETURNS int AS $$\n  SELECT 1;\n$$ LANGUAGE sql;\nSELECT f();",
     {{"CREATE FUNCTION f() RETURNS int AS $$\n  SELECT 1;\n$$ LANGUAGE sql", 1}, {"SELECT f()", 4}}},
    {"TaggedDollarQuoteHoldsOtherTags",
     "DO $body$ BEGIN PERFORM $$;$$; RAISE NOTICE 'x;'; END $body$;\nSELECT 2;",
     {{"DO $body$ BEGIN PERFORM $$;$$; RAISE NOTICE 'x;'; END $body$", 1}, {"SELECT 2", 2}}},
    {"DollarTagsAreCaseSensitive",
     "SELECT $a$ ; $A$ ; $a$;SELECT 2;",
     {{"SELECT $a$ ; $A$ ; $a$", 1}, {"SELECT 2", 1}}},
    {"ParametersAreNoDollarQuotes",
     "SELECT $1; SELECT $name; SELECT a$b$ FROM t; SELECT 4;",
     {{"SELECT $1", 1}, {"SELECT $name", 1}, {"SELECT a$b$ FROM t", 1}, {"SELECT 4", 1}}},
    {"Trigger",
     "CREATE TRIGGER t_log AFTER INSERT ON t\nBEGIN\n  INSERT INTO log VALUES (new.x);\n  UPDATE c SET n = n "
     "+ 1;\n"
     "END;\nSELECT 1;",
     {{"CREATE TRIGGER t_log AFTER INSERT ON t\nBEGIN\n  INSERT INTO log VALUES (new.x);\n  UPDATE c SET n = "
       "n + 1;\nEND",
       1},
      {"SELECT 1", 6}}},
    {"TemporaryTriggerAfterAComment",
     "-- audit\ncreate /* x */ temp trigger IF NOT EXISTS t_a after delete on t begin delete from u; "
     "end;select 2",
     {{"create /* x */ temp trigger IF NOT EXISTS t_a after delete on t begin delete from u; end", 2},
      {"select 2", 2}}},
    {"TriggerWithCaseInWhenAndBody",
     "CREATE TRIGGER t_c AFTER UPDATE ON t WHEN CASE WHEN new.x > 0 THEN 1 END BEGIN\n"
     "  SELECT CASE new.x WHEN 1 THEN 'a' END; SELECT CASE WHEN 1 THEN 2 END AS end; END;\nSELECT 3;",
     {{"CREATE TRIGGER t_c AFTER UPDATE ON t WHEN CASE WHEN new.x > 0 THEN 1 END BEGIN\n"
       "  SELECT CASE new.x WHEN 1 THEN 'a' END; SELECT CASE WHEN 1 THEN 2 END AS end; END",
       1},
      {"SELECT 3", 3}}},
    // SQLite takes BEGIN and END as names of columns; an END in a string or a comment is none.
    {"TriggerWithColumnsNamedBeginAndEnd",
     "CREATE TRIGGER begin AFTER INSERT ON t BEGIN UPDATE t SET end = new.end, begin = 0; "
     "INSERT INTO log (end) SELECT end FROM t; SELECT 'END;' -- END;\n; END; SELECT 2;",
     {{"CREATE TRIGGER begin AFTER INSERT ON t BEGIN UPDATE t SET end = new.end, begin = 0; "
       "INSERT INTO log (end) SELECT end FROM t; SELECT 'END;' -- END;\n; END",
       1},
      {"SELECT 2", 2}}},
    {"TriggerNamedInQuotes",
     "CREATE TRIGGER \"end;\" BEFORE DELETE ON t BEGIN SELECT RAISE(ABORT, 'no;'); END; SELECT 2;",
     {{"CREATE TRIGGER \"end;\" BEFORE DELETE ON t BEGIN SELECT RAISE(ABORT, 'no;'); END", 1},
      {"SELECT 2", 1}}},
    {"UnfinishedTriggerIsNotRun",
     "SELECT 0;\nCREATE TRIGGER t_u AFTER INSERT ON t BEGIN SELECT 1; SELECT 2;",
     {{"SELECT 0", 1}, Open("a trigger's body (BEGIN without its END)", 2)}},
    {"TransactionIsNoTriggerBody",
     "BEGIN;\nINSERT INTO t VALUES (1);\nEND;\nBEGIN TRANSACTION; COMMIT;",
     {{"BEGIN", 1}, {"INSERT INTO t VALUES (1)", 2}, {"END", 3}, {"BEGIN TRANSACTION", 4}, {"COMMIT", 4}}},
    {"TriggerWordsElsewhereAreNoTrigger",
     "CREATE TABLE trigger_log (begin, end); SELECT 'CREATE TRIGGER x BEGIN'; CREATE VIEW v AS SELECT 1 AS "
     "begin; SELECT 4;",
     {{"CREATE TABLE trigger_log (begin, end)", 1},
      {"SELECT 'CREATE TRIGGER x BEGIN'", 1},
      {"CREATE VIEW v AS SELECT 1 AS begin", 1},
      {"SELECT 4", 1}}},
    // What is left open at the end is reported where it opened, and not run.
    {"UnclosedQuoteIsNotRun",
     "SELECT 1;\nSELECT 'abc;\nSELECT 2;",
     {{"SELECT 1", 1}, Open("a string ('...') never closed", 2)}},
    {"UnclosedNameIsNotRun", "SELECT \"abc;\nSELECT 2;", {Open("a quoted name never closed", 1)}},
    {"UnclosedCommentIsNotRun",
     "INSERT INTO t VALUES (1);\n/* a comment\nINSERT INTO t VALUES (2);\nINSERT INTO t VALUES (3);\n",
     {{"INSERT INTO t VALUES (1)", 1}, Open("a comment (/* ... */) never closed", 2)}},
    {"UnclosedCommentInAStatement", "SELECT 1 /* x\n;", {Open("a comment (/* ... */) never closed", 1)}},
    {"UnclosedDollarQuoteIsNotRun",
     "SELECT 1;\n\nDO $$ BEGIN;\nSELECT 2;",
     {{"SELECT 1", 1}, Open("a dollar quote never closed", 3)}},
    {"ALineCommentAtTheEndIsNone", "SELECT 1 -- done", {{"SELECT 1 -- done", 1}}},
    // Sakila's upd_film: the body's END IF, END LOOP … end no body.
    {"TriggerBodyWithCompoundStatements",
     "CREATE TRIGGER upd AFTER UPDATE ON film FOR EACH ROW BEGIN\n"
     "  IF (old.title != new.title) THEN\n    UPDATE ft SET title = new.title;\n  END IF;\n"
     "  WHILE x DO SET x = 0; END WHILE;\n  CASE WHEN 1 THEN SET y = 1; ELSE SET y = 2; END CASE;\n"
     "  l: LOOP LEAVE l; END LOOP l;\n  REPEAT SET z = 1; UNTIL 1 END REPEAT;\n"
     "  IF 1 THEN BEGIN SET a = 1; END; END IF;\nEND;\nSELECT 2;",
     {{"CREATE TRIGGER upd AFTER UPDATE ON film FOR EACH ROW BEGIN\n"
       "  IF (old.title != new.title) THEN\n    UPDATE ft SET title = new.title;\n  END IF;\n"
       "  WHILE x DO SET x = 0; END WHILE;\n  CASE WHEN 1 THEN SET y = 1; ELSE SET y = 2; END CASE;\n"
       "  l: LOOP LEAVE l; END LOOP l;\n  REPEAT SET z = 1; UNTIL 1 END REPEAT;\n"
       "  IF 1 THEN BEGIN SET a = 1; END; END IF;\nEND",
       1},
      {"SELECT 2", 11}}},
    {"TriggerBodyWithANestedBlock",
     "CREATE TRIGGER n BEFORE INSERT ON t FOR EACH ROW BEGIN BEGIN SET @a = 1; END; SET @b = 2; END; SELECT "
     "3;",
     {{"CREATE TRIGGER n BEFORE INSERT ON t FOR EACH ROW BEGIN BEGIN SET @a = 1; END; SET @b = 2; END", 1},
      {"SELECT 3", 1}}},
    // As the mysql client reads it: the line is no statement, and ';' ends none until DELIMITER ;.
    {"Delimiter",
     "DELIMITER ;;\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END;;\ndelimiter //\n"
     "SELECT 'a//'; SELECT 3//\nDELIMITER ;\nSELECT 4;",
     {{"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", 2},
      {"SELECT 'a//'; SELECT 3", 4},
      {"SELECT 4", 6}}},
    {"DelimiterOfDollars",
     "DELIMITER $$\nSELECT $$\nDELIMITER ;\nSELECT 1;",
     {{"SELECT", 2}, {"SELECT 1", 4}}},
    {"DelimiterAsAName",
     "SELECT delimiter FROM t; DELIMITER;",
     {{"SELECT delimiter FROM t", 1}, {"DELIMITER", 1}}},
    // psql's dumps: the rows up to "\\." are data, never statements.
    {"CopyFromStdinSkipsItsRows",
     "COPY actor (actor_id, name) FROM stdin;\n1\tPENELOPE; DROP TABLE x;\n2\t\\.x\n\\.\nSELECT 2;\n"
     "copy t from STDIN with (format csv);\r\na,b\r\n\\.\r\nSELECT 3;",
     {{"COPY actor (actor_id, name) FROM stdin", 1, SqlStatement::Kind::CopyFromStdin},
      {"SELECT 2", 5},
      {"copy t from STDIN with (format csv)", 6, SqlStatement::Kind::CopyFromStdin},
      {"SELECT 3", 9}}},
    {"CopyElsewhereIsAStatement",
     "COPY t FROM '/tmp/x';\nCOPY (SELECT a FROM stdin) TO STDOUT;\nSELECT 3;",
     {{"COPY t FROM '/tmp/x'", 1}, {"COPY (SELECT a FROM stdin) TO STDOUT", 2}, {"SELECT 3", 3}}},
    {"CrOnlyLineEnds",
     "SELECT 1;\rSELECT\r2;\r\rSELECT 'a\rb';",
     {{"SELECT 1", 1}, {"SELECT\r2", 2}, {"SELECT 'a\rb'", 5}}},
    {"UnicodeNames",
     "SELECT 'Чай;' AS \"имя\", 名前 FROM t;SELECT 2",
     {{"SELECT 'Чай;' AS \"имя\", 名前 FROM t", 1}, {"SELECT 2", 1}}},
};

// Without this overload gtest would describe a failing parameter by the raw bytes of the struct.
void PrintTo(const SplitCase &c, std::ostream *os) {
    *os << c.name;
}

// Holds no state of its own; GetParam gives the row, and both TEST_P bodies run once for each of
// them.
class SqlSplitterCliCaseTest : public ::testing::TestWithParam<SplitCase> {};

// SplitSql has to return what is left at the end of the text as well, as in LastWithoutSemicolon,
// where the second SELECT has no terminator.
TEST_P(SqlSplitterCliCaseTest, SplitsTheWholeText) {
    EXPECT_EQ(SplitSql(GetParam().input), GetParam().expected);
}

// A shell feeds what it reads as it comes: every cut through the input must split alike.
TEST_P(SqlSplitterCliCaseTest, SplitsAlikeFedByteByByte) {
    SqlSplitter splitter;
    std::vector<SqlStatement> statements;
    // The temporary string lives until the loop ends, because the range-for binds it to a
    // reference.
    for (const char c : std::string(GetParam().input))
        for (SqlStatement &s : splitter.Feed(std::string(1, c))) statements.push_back(std::move(s));
    // Feed cannot know that no more input follows, so a last statement without a terminator and
    // the report of an open quote, comment or trigger come from here.
    for (SqlStatement &s : splitter.Finish()) statements.push_back(std::move(s));
    // Compared once at the end, which leaves open after which byte Feed hands a statement out.
    EXPECT_EQ(statements, GetParam().expected);
}

// The last argument turns the row's name into the test's, as in
// Cases/SqlSplitterCliCaseTest.SplitsTheWholeText/Trigger; otherwise gtest would number the rows,
// and inserting one would rename those after it.
INSTANTIATE_TEST_SUITE_P(Cases, SqlSplitterCliCaseTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Shows that an open block comment counts as being inside even with no statement begun, while a
// line comment is over at its line end. A semicolon within a string, a dollar quote or a trigger's
// body leaves the splitter inside.
TEST(SqlSplitterCliTest, SaysWhenTheInputEndsInsideAStatement) {
    struct Case {
        const char *input;
        // The answer wanted after the whole input was fed and before any Finish.
        bool inside;
    } cases[] = {
        {"", false},
        {"\n", false},
        {"-- a comment\n", false},
        {"SELECT 1;\n", false},
        {"SELECT 1; -- done\n", false},
        {"SELECT 1\n", true},
        {"/* a comment\n", true},
        {"SELECT 'a;\n", true},
        {"SELECT $$ a; \n", true},
        {"CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1;\n", true},
        {"CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; END;\n", false},
    };
    for (const Case &c : cases) {
        // A new splitter for each case, since several inputs leave theirs in the middle of
        // something.
        SqlSplitter splitter;
        splitter.Feed(c.input);
        EXPECT_EQ(splitter.InStatement(), c.inside) << c.input;
    }
}

// Line numbers go on from one fed piece to the next, and Finish starts the splitter afresh.
TEST(SqlSplitterCliTest, CountsLinesAcrossPiecesAndStartsAfreshAfterFinish) {
    SqlSplitter splitter;
    EXPECT_EQ(splitter.Feed("SELECT\n"), std::vector<SqlStatement>{});
    // The extra parentheses keep the macro from taking the comma inside the braces as the end of
    // its argument.
    EXPECT_EQ(splitter.Feed("1;\n\n"), (std::vector<SqlStatement>{{"SELECT\n1", 1}}));
    EXPECT_EQ(splitter.Feed("SELECT 'x\n'\n"), std::vector<SqlStatement>{});
    EXPECT_EQ(splitter.Finish(), (std::vector<SqlStatement>{{"SELECT 'x\n'", 4}}));
    EXPECT_EQ(splitter.Feed("SELECT 2;"), (std::vector<SqlStatement>{{"SELECT 2", 1}}));
}

}  // namespace
}  // namespace tessorin::cli
