// tessorin-cli as a user runs it: a child process with its own copy of the library.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/config_home.h"
#include "support/library.h"

// POSIX leaves it to the program to declare this pointer to its own environment; ChildArguments
// walks it up to the closing null.
extern char **environ;

namespace tessorin::testing {
namespace {

// A status of -1 remains when the child could not be started or waited for, so a test that expects
// 0, 1 or 2 fails there as well.
struct Outcome {
    int status = -1;  // the exit status, or minus the signal that ended the child
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string &path) {
    // Binary, so that the bytes are compared as the child wrote them. A file that cannot be opened
    // reads as an empty string.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The child's command line and environment (ours, with `extra` "NAME=value" entries added in place
// of ours of the same name).
class ChildArguments {
public:
    // The pointer arrays point into text_ and extra_, which this object owns, and into environ.
    // Keep the object alive until the spawn call returns, and do not copy it: the copy's pointers
    // would still lead to the first object's strings.
    ChildArguments(const std::vector<std::string> &args, const std::vector<std::string> &extra)
        : text_{TESSORIN_CLI_PATH}, extra_(extra) {
        // The strings must be complete before any pointer is taken: a later insertion could move
        // them, and a short string keeps its characters inside the object that moves.
        text_.insert(text_.end(), args.begin(), args.end());
        for (std::string &arg : text_) argv_.push_back(arg.data());
        argv_.push_back(nullptr);
        for (char **entry = environ; *entry; ++entry) {
            // The name is what precedes the first '=', so "HOME=/root" gives "HOME".
            const std::string_view name(*entry, std::strcspn(*entry, "="));
            // Checking for '=' right after the name keeps a longer name apart: an extra "HOME2=x"
            // does not replace "HOME". The size test comes first so that the index stays within
            // the entry.
            const bool replaced = std::any_of(extra_.begin(), extra_.end(), [&](const std::string &e) {
                return e.size() > name.size() && e.compare(0, name.size(), name) == 0 &&
                       e[name.size()] == '=';
            });
            if (!replaced) envp_.push_back(*entry);
        }
        for (std::string &entry : extra_) envp_.push_back(entry.data());
        // Both arrays end in a null pointer, which is how posix_spawn finds their ends.
        envp_.push_back(nullptr);
    }
    char *const *Argv() { return argv_.data(); }
    char *const *Envp() { return envp_.data(); }

private:
    std::vector<std::string> text_, extra_;
    std::vector<char *> argv_, envp_;
};

// Blocks until the child ends, and reaps it. The output fields of the outcome passed in are
// returned unchanged; callers fill them in afterwards.
Outcome Wait(pid_t pid, Outcome outcome) {
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid) {
        ADD_FAILURE() << "lost the child";
        return outcome;
    }
    // An exit with status 2 gives 2, and an end by SIGKILL, signal 9, gives -9, so a crash cannot
    // pass for an ordinary exit status.
    outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    return outcome;
}

// Files rather than pipes, so that no output size can stall the child.
Outcome RunCli(const TempDir &dir, const std::vector<std::string> &args, const std::string &input = "",
               const std::vector<std::string> &environment = {}) {
    // The three names are the same for each run in a folder, so a second run overwrites the files
    // of the first; the outcome therefore carries copies of the text.
    const std::string in_path = dir.File("stdin"), out_path = dir.File("stdout"),
                      err_path = dir.File("stderr");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it.
    std::ofstream(in_path, std::ios::binary) << input;
    ChildArguments child(args, environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    // O_TRUNC drops what an earlier run in the same folder left, which would otherwise show
    // through behind a shorter output.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn returns the error number rather than setting errno, hence strerror(spawned)
    // below. It does not search PATH, so the program's path is used as given.
    const int spawned = posix_spawn(&pid, child.Argv()[0], &actions, nullptr, child.Argv(), child.Envp());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << child.Argv()[0] << ": " << std::strerror(spawned);
        return {};
    }
    // The files are read after the child has ended, when its output is complete.
    Outcome outcome = Wait(pid, {});
    outcome.out = ReadAll(out_path);
    outcome.err = ReadAll(err_path);
    return outcome;
}

// The lines tessorin-cli writes itself on standard error; a failed cursor open adds the library's own.
std::vector<std::string> CliErrors(const std::string &err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("error") || line.starts_with("line ") || line.starts_with("--exec "))
            lines.push_back(line);
    return lines;
}

// Standard output on a pseudo-terminal, as in a shell's window, and standard input on it too when
// `typed`, else from a file; standard error goes to a file. Echo and output processing are off, so
// `out` is exactly what the program wrote.
Outcome RunAtTerminal(const TempDir &dir, const std::vector<std::string> &args, const std::string &input,
                      bool typed) {
    // The two ends of the pseudo-terminal: the test reads and writes `terminal`, and the child
    // gets `child_side` as its standard streams.
    int terminal = -1, child_side = -1;
    if (openpty(&terminal, &child_side, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return {};
    }
    // The modes are set before the child starts and before anything is typed, so no byte passes
    // under the old ones. Line-by-line input stays on, which the Ctrl-D below depends on.
    termios mode{};
    tcgetattr(child_side, &mode);
    mode.c_lflag &= ~(ECHO | ECHONL);
    // With output processing on, a "\n" from the program would normally arrive here as "\r\n".
    mode.c_oflag &= ~OPOST;
    tcsetattr(child_side, TCSANOW, &mode);
    const std::string in_path = dir.File("stdin"), err_path = dir.File("stderr");
    // Written even when `typed`, although the child then reads the terminal and not this file.
    std::ofstream(in_path, std::ios::binary) << input;
    ChildArguments child(args, {});

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (typed) {
        // Input and output share one terminal here, as they do for a user at a prompt.
        posix_spawn_file_actions_adddup2(&actions, child_side, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, child_side, 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so the child closes these two only after its
    // standard streams have been duplicated from child_side. It keeps just the duplicates.
    posix_spawn_file_actions_addclose(&actions, terminal);
    posix_spawn_file_actions_addclose(&actions, child_side);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, child.Argv()[0], &actions, nullptr, child.Argv(), child.Envp());
    posix_spawn_file_actions_destroy(&actions);
    // The test's own copy has to go: while any descriptor for that side is open, the read loop
    // below would not see the end after the program exits.
    close(child_side);
    if (spawned != 0) {
        close(terminal);
        ADD_FAILURE() << "cannot start " << child.Argv()[0] << ": " << std::strerror(spawned);
        return {};
    }
    // Typed ahead: the terminal keeps it, line by line, until the program reads. Ctrl-D at the start
    // of a line ends the input.
    if (typed) {
        // This needs input that ends in a line end. After a partial line, Ctrl-D merely hands that
        // part to the reader and does not end the input.
        const std::string keys = input + "\x04";
        // The text goes out in one write before any output is read, so it has to stay small enough
        // for the terminal's input buffer.
        EXPECT_EQ(write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    std::string shown;
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        // Only a guard against a program that never ends, so that the suite does not hang.
        const int readable = poll(&ready, 1, 60'000);
        if (readable < 0 && errno == EINTR) continue;
        if (readable == 0) {
            ADD_FAILURE() << "the program did not finish; it showed: " << shown;
            // Wait below still reaps the killed child, and its status becomes -9.
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the program has closed the terminal
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    close(terminal);
    Outcome outcome = Wait(pid, {});
    outcome.out = shown;
    outcome.err = ReadAll(err_path);
    return outcome;
}

// GoogleTest makes a new fixture object for each test, so each gets its own folder and database,
// and changes to the items table do not reach other tests. The table is made by tessorin-cli
// itself, so a broken --exec fails the tests in SetUp.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The rows are chosen for printing: letters outside ASCII, a wide character, a value with
        // both a comma and quotes, a NULL price and a NULL date, and ids of one and two digits.
        const Outcome made = RunCli(
            dir_, {"--exec", "CREATE TABLE items (id INTEGER, name TEXT, price REAL, added DATE)", "--exec",
                   "INSERT INTO items VALUES (1, 'Чай', 2.5, '2024-03-01'), "
                   "(2, 'Café \"Noir\", dark', NULL, '2024-03-02 10:30:00'), "
                   "(10, 'Ü 茶', 12.25, NULL)",
                   Database(), "SELECT COUNT(*) FROM items"});
        // A fatal failure in SetUp keeps the test body from running against a half-made table.
        ASSERT_EQ(made.status, 0) << made.err;
    }

    std::string Database() const { return "Provider=SQLite;Data Source=" + dir_.File("shop.db"); }
    // Goes through the files in dir_, so the child's standard input is an empty file unless
    // `input` is given, and not the terminal of whoever runs the tests.
    Outcome Run(std::initializer_list<std::string> args, const std::string &input = "") const {
        return RunCli(dir_, args, input);
    }

    TempDir dir_;
};

// The ORDER BY is needed for an exact comparison, since SQL promises no row order without it.
constexpr char kAllItems[] = "SELECT id, name, price, added FROM items ORDER BY id";
constexpr char kNoItems[] = "SELECT id FROM items WHERE id < 0";

// One query and its exact output, as a table or, with `csv`, as CSV. A column is as wide as its
// widest cell: Café "Noir", dark takes 17 columns, so its rule has 19 dashes, one more on each
// side. The last column gets no padding, and an empty last cell leaves the line ending in "|".
struct PrintCase {
    const char *name;
    bool csv;
    const char *query;
    const char *expected;
};

// Widths count terminal columns: Cyrillic letters one each, 茶 two.
const PrintCase kPrintCases[] = {
    {"Table", false, kAllItems,
     "0  | 1                 | 2         | 3\n"
     "---+-------------------+-----------+--------------------\n"
     "1  | Чай               | 2,500000  | 2024.03.01 00:00:00\n"
     "2  | Café \"Noir\", dark |           | 2024.03.02 10:30:00\n"
     "10 | Ü 茶              | 12,250000 |\n"
     "(3 rows)\n"},
    {"Csv", true, kAllItems,
     "0,1,2,3\r\n"
     "1,Чай,\"2,500000\",2024.03.01 00:00:00\r\n"
     "2,\"Café \"\"Noir\"\", dark\",,2024.03.02 10:30:00\r\n"
     "10,Ü 茶,\"12,250000\",\r\n"},
    {"OneRow", false, "SELECT id FROM items WHERE id = 10", "0\n--\n10\n(1 row)\n"},
    {"EmptyTable", false, kNoItems, "(0 rows)\n"},
    {"EmptyCsv", true, kNoItems, ""},
};

// GoogleTest finds this through the type's namespace and prints the name in its messages, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const PrintCase &c, std::ostream *os) {
    *os << c.name;
}

// Combines the database fixture with a parameter, so SetUp builds the items table anew for each
// case.
class CliPrintTest : public CliTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(CliPrintTest, PrintsTheResultExactly) {
    const PrintCase &c = GetParam();
    const Outcome result = c.csv ? Run({"--csv", Database(), c.query}) : Run({Database(), c.query});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
    // Nothing at all may appear on standard error, so even a harmless notice from the library
    // fails the case.
    EXPECT_EQ(result.err, "");
}

// The case name becomes part of the test's name, so it must be unique within the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CliPrintTest, ::testing::ValuesIn(kPrintCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The library's own line for a failed cursor open says what the CLI's error does: it comes once.
TEST_F(CliTest, AFailedQueryIsReportedOnce) {
    const Outcome result = Run({Database(), "SELECT * FROM coffee"});
    EXPECT_EQ(result.status, 1);
    // Compares the whole of standard error. CliErrors would not do here, as it drops lines with
    // other beginnings, and such an extra line is what this test is to catch.
    EXPECT_EQ(result.err, "error 1: no such table: coffee\n");
}

// A connection string that fails to open and the advice expected with it. "FILE" is replaced in
// both strings, so a hint has to repeat the path that was given.
struct HintCase {
    const char *name;
    std::string connection;  // "FILE" stands for a file path
    const char *hint;        // the "hint:" line, "" for none; "FILE" as above
};

// The advice depends on which keys the string holds: a Data Source without a Provider, no
// KEY=VALUE pair, or neither Driver nor DSN. A string that does name a DSN or the SQLite provider
// fails with the error alone.
const HintCase kHintCases[] = {
    {"DataSourceWithoutProvider", "Data Source=FILE",
     "hint: the string names no Provider, so it went to the ODBC driver manager, where Data Source names a "
     "DSN; for a SQLite file, give \"Provider=SQLite;Data Source=FILE\""},
    {"AShortDataSourceIsAnUnknownDsn", "Data Source=x.db",
     "hint: the string names no Provider, so it went to the ODBC driver manager, where Data Source names a "
     "DSN; for a SQLite file, give \"Provider=SQLite;Data Source=x.db\""},
    {"APathAlone", "FILE",
     "hint: a connection string is KEY=VALUE pairs; for a SQLite file, give \"Provider=SQLite;Data "
     "Source=FILE\""},
    {"NeitherDriverNorDsn", "Server=localhost;Database=shop",
     "hint: the string names no Provider, so it went to the ODBC driver manager, and it names no Driver= or "
     "DSN= "
     "either (see tessorin-cli --help for a string of each kind)"},
    {"AnUnknownDsnGetsNone", "DSN=tessorin_nowhere", ""},
    {"TheSqliteProviderGetsNone", "Provider=SQLite;Data Source=/nonexistent/dir/x.db", ""},
};

void PrintTo(const HintCase &c, std::ostream *os) {
    *os << c.name;
}

class CliHintTest : public CliTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(CliHintTest, AStringThatReachesNoProviderGetsAHint) {
    const HintCase &c = GetParam();
    const std::string file = dir_.File("shop.db");
    // Takes its text by value, so the table stays as it is. The search starts over after each
    // replacement, so the path put in must not itself contain "FILE", or the loop would not end.
    auto with_file = [&](std::string text) {
        for (std::size_t at; (at = text.find("FILE")) != std::string::npos;) text.replace(at, 4, file);
        return text;
    };
    // An empty driver manager configuration; unixODBC's own allocations stay unreachable once the
    // CLI has unloaded the library, which is no leak of ours.
    const Outcome result = RunCli(
        dir_, {with_file(c.connection), "SELECT 1"}, "",
        {"ODBCSYSINI=" + dir_.File(""), "ODBCINI=" + dir_.File("odbc.ini"), "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(result.status, 1) << result.err;
    std::vector<std::string> hints;
    std::istringstream err(result.err);
    for (std::string line; std::getline(err, line);)
        if (line.starts_with("hint:")) hints.push_back(line);
    // Compares the list of hint lines, so a repeated hint fails as a wrong one does. The error
    // text beside it is left unchecked, as it comes from the driver manager.
    EXPECT_EQ(hints, *c.hint ? std::vector<std::string>{with_file(c.hint)} : std::vector<std::string>{})
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliHintTest, ::testing::ValuesIn(kHintCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliTest, ReadingModeRunsEveryStatementAndFailsAtTheEnd) {
    // With a connection string and no query, the statements come from standard input. Here they
    // mix upper and lower case, indentation, both kinds of line end and a last statement without a
    // semicolon.
    const Outcome result = Run({Database()},
                               "-- comments and blank lines are skipped\n"
                               "PRAGMA foreign_keys = ON;\n"
                               "CREATE TABLE log (n INTEGER);\n"
                               "\n"
                               "  insert into log values (1);\r\n"
                               "INSERT INTO missing VALUES (2);\n"
                               "  -- SELECT 'not a query';\n"
                               "INSERT INTO log VALUES (3);\n"
                               "  select n from log order by n;\n"
                               "values (7)\n");
    // The later statements succeed, yet the one failure decides the exit status. The rows 1 and 3
    // show that the run went on past it, and an empty line parts the two results.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "0\n-\n1\n3\n(2 rows)\n"
              "\n"
              "0\n-\n7\n(1 row)\n");
    EXPECT_EQ(CliErrors(result.err), std::vector<std::string>{"line 6: error 1: no such table: missing"});
}

// A .sql file as editors write them. Read line by line, each of its lines would fail on its own.
TEST_F(CliTest, ReadingModeRunsAScriptFile) {
    // Semicolons stand here where they do not end a statement: in both kinds of comment, in quoted
    // text and in a trigger's body. The body also has the END of a CASE before its own, and the
    // later "BEGIN;" opens a transaction instead. The script starts with a UTF-8 byte order mark
    // and ends without a semicolon.
    const Outcome result = Run({Database()},
                               "\xEF\xBB\xBF-- notes, and who wrote them\n"
                               "CREATE TABLE notes (\n"
                               "    id INTEGER PRIMARY KEY,  -- the key; not the end\n"
                               "    body TEXT                /* a comment; still inside */\n"
                               ");\n"
                               "CREATE TABLE audit (note_id INTEGER, what TEXT);\n"
                               "CREATE TRIGGER notes_audit AFTER INSERT ON notes\n"
                               "BEGIN\n"
                               "    INSERT INTO audit VALUES (new.id,\n"
                               "        CASE WHEN new.body LIKE '%;%' THEN 'semicolon' ELSE 'plain' END);\n"
                               "    INSERT INTO audit VALUES (new.id, 'end;');\n"
                               "END;\n"
                               "BEGIN;\n"
                               "INSERT INTO notes (body) VALUES ('a;b'), ('it''s \"fine\"; really');\n"
                               "COMMIT;\n"
                               "INSERT INTO notes (body) VALUES ('plain') RETURNING id, body;\n"
                               "/* what the trigger saw */ SELECT note_id, what FROM audit ORDER BY rowid;\n"
                               "SELECT id, body\n"
                               "  FROM notes\n"
                               " ORDER BY id");
    EXPECT_EQ(result.status, 0) << result.err;
    // The trigger writes two rows for each note, so three notes give six. The first two notes
    // contain a semicolon in their text, which reached the database whole, and the third does not.
    EXPECT_EQ(result.out,
              "0 | 1\n"
              "--+------\n"
              "3 | plain\n"
              "(1 row)\n"
              "\n"
              "0 | 1\n"
              "--+----------\n"
              "1 | semicolon\n"
              "1 | end;\n"
              "2 | semicolon\n"
              "2 | end;\n"
              "3 | plain\n"
              "3 | end;\n"
              "(6 rows)\n"
              "\n"
              "0 | 1\n"
              "--+--------------------\n"
              "1 | a;b\n"
              "2 | it's \"fine\"; really\n"
              "3 | plain\n"
              "(3 rows)\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(CliTest, ReadingModeReportsTheLineEachFailingStatementStartsOn) {
    const Outcome result = Run({Database()},
                               "CREATE TABLE log (n INTEGER);\n"
                               "INSERT INTO log\n"
                               "  VALUES (1);\n"
                               "/* the next one fails on its second line */\n"
                               "INSERT INTO log\n"
                               "  SELECT x FROM missing;\n"
                               "INSERT INTO log VALUES (3); SELECT nope FROM log;\n"
                               "SELECT n FROM log ORDER BY n;\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "0\n-\n1\n3\n(2 rows)\n");
    EXPECT_EQ(CliErrors(result.err), (std::vector<std::string>{"line 5: error 1: no such table: missing",
                                                               "line 7: error 1: no such column: nope"}));
}

// What a file leaves open at its end, a COPY's rows and control characters in a message: each an
// error on its own line, the rest of the input run.
TEST_F(CliTest, ReadingModeReportsWhatItCannotRun) {
    const struct {
        const char *name;
        std::string input;
        const char *out;
        std::vector<std::string> errors;
    } cases[] = {
        {"a comment never closed",
         "CREATE TABLE log (n INTEGER);\nINSERT INTO log VALUES (1);\n/* to the end\nINSERT INTO log VALUES "
         "(2);\n",
         "",
         {"line 3: error: the input ends inside a comment (/* ... */) never closed; the statement is not "
          "run"}},
        {"a dollar quote never closed",
         "SELECT 1;\nSELECT $$ a;\nSELECT 2;\n",
         "0\n-\n1\n(1 row)\n",
         {"line 2: error: the input ends inside a dollar quote never closed; the statement is not run"}},
        {"COPY FROM stdin with its rows",
         "CREATE TABLE log (n INTEGER);\nCOPY log FROM stdin;\n1\n2);DROP TABLE log;\n\\.\nSELECT count(*) "
         "FROM "
         "log;\n",
         "0\n-\n0\n(1 row)\n",
         {"line 2: error: COPY ... FROM STDIN is not run: tessorin-cli sends no rows; the rows after it, up "
          "to "
          "\\., are skipped"}},
        {"controls in a message",
         "SELECT * FROM \"a\x1b[2J\x07\rb\";\n",
         "",
         {"line 1: error 1: no such table: a\\x1B[2J\\x07\\rb"}},
        {"CR line ends",
         "SELECT 1;\rSELECT\r nope;\r",
         "0\n-\n1\n(1 row)\n",
         {"line 2: error 1: no such column: nope"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // A database of its own each.
        const Outcome result =
            Run({"Provider=SQLite;Data Source=" + dir_.File(std::string(k.name) + ".db")}, k.input);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, k.out);
        EXPECT_EQ(CliErrors(result.err), k.errors);
        // Looks at standard error as a whole, since CliErrors would hide an escape character on a
        // line it drops.
        EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
    }
}

// Whatever its first word: a result with columns prints, even without rows; a statement without
// columns prints nothing.
TEST_F(CliTest, ReadingModePrintsTheRowsOfEveryStatementThatGivesThem) {
    // Pairs that differ in one point show the rule: the same UPDATE that matches no row prints "(0
    // rows)" with RETURNING and nothing without it.
    struct Case {
        const char *statement;
        const char *out;  // exactly, or null where the SQLite version decides: then `shows` anywhere
        const char *shows;
    } cases[] = {
        {"UPDATE items SET price = 3 WHERE id = 10 RETURNING name, price;",
         "0    | 1\n-----+--\nÜ 茶 | 3\n(1 row)\n", nullptr},
        {"UPDATE items SET price = 0 WHERE id < 0 RETURNING id;", "(0 rows)\n", nullptr},
        {"UPDATE items SET price = 0 WHERE id < 0;", "", nullptr},
        {"/* a count */ SELECT COUNT(*) FROM items;", "0\n-\n3\n(1 row)\n", nullptr},
        {"SELECT id FROM items WHERE id < 0;", "(0 rows)\n", nullptr},
        {"CREATE INDEX items_by_name ON items (name);", "", nullptr},
        {"EXPLAIN SELECT id FROM items;", nullptr, "\n0 | Init "},
    };
    // The cases share the fixture's database and run in order, so a new one must allow for what
    // the earlier ones changed, such as the price of item 10.
    for (const Case &c : cases) {
        const Outcome result = Run({Database()}, c.statement);
        EXPECT_EQ(result.status, 0) << c.statement << "\n" << result.err;
        if (c.out) {
            EXPECT_EQ(result.out, c.out) << c.statement;
        } else {
            EXPECT_NE(result.out.find(c.shows), std::string::npos) << c.statement << "\n" << result.out;
        }
    }
}

// Its trigger logs before it refuses the row, so a second run of the failed INSERT would log twice.
TEST_F(CliTest, ReadingModeRunsAFailingStatementOnce) {
    // RAISE(FAIL) ends the INSERT with an error but keeps the changes made before it, so the log
    // row survives. The count is thus the number of times the statement ran: 1 here, and 2 if it
    // were tried again.
    const Outcome result = Run({Database()},
                               "CREATE TABLE log (x);\n"
                               "CREATE TRIGGER refuse BEFORE INSERT ON items BEGIN\n"
                               "  INSERT INTO log VALUES (new.id);\n"
                               "  SELECT RAISE(FAIL, 'refused');\n"
                               "END;\n"
                               "INSERT INTO items (id) VALUES (99);\n"
                               "SELECT COUNT(*) FROM log;\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "0\n-\n1\n(1 row)\n");
    EXPECT_EQ(CliErrors(result.err), std::vector<std::string>{"line 6: error 1811: refused"});
}

// Echo is off, so the expected text holds prompts and results but not the typed lines. The comment
// line is answered by a second main prompt, "SELECT" by the continuation prompt and "  41 + 1;" by
// the result. The last prompt meets Ctrl-D, and the program ends its line.
TEST_F(CliTest, PromptsOnlyWhenStandardInputIsATerminal) {
    struct Case {
        const char *name;
        bool typed;
        const char *shown;
    } cases[] = {
        // On standard output, as sqlite3 and psql do. A comment line leaves no statement open; "SELECT" does.
        {"typed", true, "tessorin> tessorin>      ...> 0\n--\n42\n(1 row)\ntessorin> \n"},
        {"from a file, shown at a terminal", false, "0\n--\n42\n(1 row)\n"},
    };
    for (const Case &c : cases) {
        const Outcome result =
            RunAtTerminal(dir_, {Database()}, "-- the answer\nSELECT\n  41 + 1;\n", c.typed);
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.out, c.shown) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
    }
}

// Off the command line, where ps shows a password to everyone; "DB" and "FILE" stand for the
// fixture's connection string and a file holding `file`.
TEST_F(CliTest, TakesTheConnectionStringFromAFileOrTheEnvironment) {
    // `file` is the content of the connection file, not its path. An empty `error_start` means
    // that standard error must be empty. The failing cases expect status 2 and no output.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string file;
        std::vector<std::string> environment;
        std::string input;
        int status;
        std::string out;
        std::string error_start;
    } cases[] = {
        {"FirstLineOfAFile",
         {"--connection-file", "FILE", "SELECT COUNT(*) FROM items"},
         "DB\nnot this line\n",
         {},
         "",
         0,
         "0\n-\n3\n(1 row)\n",
         ""},
        {"FileWithCrLf",
         {"--connection-file", "FILE", "SELECT COUNT(*) FROM items"},
         "DB\r\n",
         {},
         "",
         0,
         "0\n-\n3\n(1 row)\n",
         ""},
        {"FileWithoutLineEnd",
         {"--connection-file", "FILE"},
         "DB",
         {},
         "SELECT COUNT(*) FROM items;",
         0,
         "0\n-\n3\n(1 row)\n",
         ""},
        {"EnvironmentVariable",
         {"--connection-env", "TESSORIN_CLI_CONNECTION", "SELECT COUNT(*) FROM items"},
         "",
         {"TESSORIN_CLI_CONNECTION=DB"},
         "",
         0,
         "0\n-\n3\n(1 row)\n",
         ""},
        {"EnvironmentVariableReadingStandardInput",
         {"--connection-env=TESSORIN_CLI_CONNECTION"},
         "",
         {"TESSORIN_CLI_CONNECTION=DB"},
         "SELECT COUNT(*) FROM items;",
         0,
         "0\n-\n3\n(1 row)\n",
         ""},
        {"MissingFile",
         {"--connection-file", "/nonexistent/db.conn", "SELECT 1"},
         "",
         {},
         "",
         2,
         "",
         "error: cannot read /nonexistent/db.conn: No such file or directory"},
        {"EmptyFirstLine",
         {"--connection-file", "FILE", "SELECT 1"},
         "\nDB\n",
         {},
         "",
         2,
         "",
         "error: the first line of "},
        {"UnsetVariable",
         {"--connection-env", "TESSORIN_CLI_UNSET", "SELECT 1"},
         "",
         {},
         "",
         2,
         "",
         "error: the environment variable TESSORIN_CLI_UNSET is not set"},
        {"EmptyVariable",
         {"--connection-env", "TESSORIN_CLI_CONNECTION", "SELECT 1"},
         "",
         {"TESSORIN_CLI_CONNECTION="},
         "",
         2,
         "",
         "error: the environment variable TESSORIN_CLI_CONNECTION is empty"},
        {"FileAndVariable",
         {"--connection-file", "FILE", "--connection-env", "TESSORIN_CLI_CONNECTION", "SELECT 1"},
         "DB\n",
         {"TESSORIN_CLI_CONNECTION=DB"},
         "",
         2,
         "",
         "error: give the connection string one way only"},
        {"VariableAndOperand",
         {"--connection-env", "TESSORIN_CLI_CONNECTION", "DB", "SELECT 1"},
         "",
         {"TESSORIN_CLI_CONNECTION=DB"},
         "",
         2,
         "",
         "error: too many arguments"},
        // Never sent to a database as SQL, where a server could log it.
        {"VariableAndOperandWithoutQuery",
         {"--connection-env", "TESSORIN_CLI_CONNECTION", "DB"},
         "",
         {"TESSORIN_CLI_CONNECTION=DB"},
         "",
         2,
         "",
         "error: QUERY looks like a connection string"},
    };
    // By reference and not const, because the placeholders are replaced within the table itself.
    for (Case &c : cases) {
        const std::string file = dir_.File("db.conn");
        // Replaces "DB" wherever it stands, as in "TESSORIN_CLI_CONNECTION=DB". The search
        // respects case, so the shop.db in the inserted string is not found again; a folder name
        // containing "DB" would keep the loop going.
        const auto expand = [&](std::string &text) {
            for (std::size_t at; (at = text.find("DB")) != std::string::npos;)
                text.replace(at, 2, Database());
        };
        expand(c.file);
        // Written for each case, even with empty content, so nothing of the previous case's file
        // is left.
        std::ofstream(file, std::ios::binary) << c.file;
        // Here an argument must match as a whole, so option names and SQL text that happen to
        // contain the letters stay untouched.
        for (std::string &arg : c.args) {
            if (arg == "FILE") arg = file;
            if (arg == "DB") arg = Database();
        }
        for (std::string &entry : c.environment) expand(entry);
        const Outcome result = RunCli(dir_, c.args, c.input, c.environment);
        EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.err;
        EXPECT_EQ(result.out, c.out) << c.name;
        if (c.error_start.empty()) {
            EXPECT_EQ(result.err, "") << c.name;
        } else {
            // Just the start is compared, because some messages go on with a path or a pointer to
            // the help.
            EXPECT_TRUE(result.err.starts_with(c.error_start)) << c.name << "\n" << result.err;
        }
    }
}

TEST_F(CliTest, ExecRunsInOrderBeforeTheQuery) {
    // The result depends on the order: 4 is inserted and then multiplied to 40. An UPDATE run
    // before the INSERT would leave 4, and a query run too early would find no table.
    const Outcome result = Run({"--exec", "CREATE TABLE t (x)", "--exec", "INSERT INTO t VALUES (4)",
                                "--exec", "UPDATE t SET x = x * 10", "--csv", Database(), "SELECT x FROM t"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0\r\n40\r\n");
}

TEST_F(CliTest, LookupsPrintTheirTextAndSucceedOnAMiss) {
    // One file of each kind for the lookups below. The sections, keys and names are asked for in
    // another case than they are written in, so "db" has to find "[Db]" and "mode" has to find
    // "Mode".
    const lookups::fixtures::ConfigHome home;
    home.Write("app.ini", "[Db]\nName = \"shop\"\n");
    home.Write("HKCU.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Shop]\n\"Mode\"=\"fast\"\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--ini", "app.ini", "db", "NAME"}, 0, "shop\n"},
        {{"--ini", "app.ini", "Db", "Missing"}, 0, "\n"},
        {{"--reg", "Software\\Shop", "mode"}, 0, "fast\n"},
        {{"--reg", "Software\\None", "Mode"}, 0, "\n"},
        {{"--ini", "app.ini"}, 2, ""},
    };
    for (const Case &c : cases) {
        const Outcome result = RunCli(dir_, c.args);
        // The messages read the first two arguments, so each case needs at least two.
        EXPECT_EQ(result.status, c.status) << c.args[0] << " " << c.args[1] << result.err;
        EXPECT_EQ(result.out, c.out) << c.args[0] << " " << c.args[1];
    }
}

TEST_F(CliTest, VersionPrintsTheLibrarysText) {
    const Outcome result = Run({"--version"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The expected text comes from the library this test calls in its own process, so a new
    // version needs no change here.
    EXPECT_EQ(result.out, Utf8(cAdoDBVersion()) + "\n");
}

// A command that must fail without printing anything on standard output. The status tells the
// kinds apart: 1 when the database refuses the connection or a statement, 2 when the command line
// or the library to load is at fault.
struct FailureCase {
    const char *name;
    std::vector<std::string> args;  // "DB" stands for the fixture's connection string
    int status;
    const char *error_start;  // how a line on standard error starts
};

// The --exec commands are counted from one, so the failing DROP of the three is number 2.
// libm.so.6 does load but has none of the needed functions, which separates that case from a
// library that cannot be loaded. That last text stops at the colon because the reason after it is
// the system loader's.
const FailureCase kFailureCases[] = {
    {"BadQuery", {"DB", "SELECT * FROM nowhere"}, 1, "error 1: no such table: nowhere"},
    {"BadExecStopsTheRunAndSaysWhichOne",
     {"--exec", "CREATE TABLE t (x)", "--exec", "DROP TABLE nowhere", "--exec", "DROP TABLE t", "DB",
      "SELECT 1"},
     1,
     "--exec 2: error 1: no such table: nowhere"},
    {"EmptyQuery", {"DB", ""}, 2, "error: QUERY is empty (see tessorin-cli --help)"},
    {"CommentOnlyQuery",
     {"DB", " -- nothing\n/* here */ "},
     2,
     "error: QUERY is empty (see tessorin-cli --help)"},
    {"BadConnection",
     {"Provider=SQLite;Data Source=/nonexistent/dir/x.db", "SELECT 1"},
     1,
     "error 14: unable to open database file"},
    {"MissingArguments", {}, 2, "error: missing CONNECTION-STRING (see tessorin-cli --help)"},
    {"UnknownOption",
     {"--frobnicate", "DB", "SELECT 1"},
     2,
     "error: unknown option --frobnicate (see tessorin-cli --help)"},
    {"OptionWithoutValue",
     {"DB", "SELECT 1", "--exec"},
     2,
     "error: option --exec needs a value (see tessorin-cli --help)"},
    {"LibraryLacksExports",
     {"--library", "libm.so.6", "DB", "SELECT 1"},
     2,
     "error: libm.so.6 lacks the export(s) cAdoDBConnect cAdoDBDisconnect"},
    {"LibraryNotLoadable",
     {"--library", "/nonexistent/libtessorin.so", "DB", "SELECT 1"},
     2,
     "error: cannot load /nonexistent/libtessorin.so: "},
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

class CliFailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, ReportsTheErrorAndExitsWithItsStatus) {
    const FailureCase &c = GetParam();
    // A copy, since the parameter is const and "DB" can be replaced only once the fixture has its
    // folder.
    std::vector<std::string> args = c.args;
    for (std::string &arg : args)
        if (arg == "DB") arg = Database();
    const Outcome result = RunCli(dir_, args);
    EXPECT_EQ(result.status, c.status);
    // For the failing --exec this also shows that the closing SELECT 1 was not run, as its result
    // would appear here.
    EXPECT_EQ(result.out, "");
    std::vector<std::string> lines;
    std::istringstream err(result.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    // Any line may match, as the library can write lines of its own to standard error before the
    // one from tessorin-cli.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.starts_with(c.error_start);
    })) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessorin::testing
