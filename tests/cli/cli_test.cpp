// tessorin-cli as a user runs it: a child process with its own copy of the library.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "lookups/config_home.h"
#include "support/library.h"

extern char **environ;

namespace tessorin::testing {
namespace {

struct Outcome {
    int status = -1;  // the exit status, or minus the signal that ended the child
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Files rather than pipes, so that no output size can stall the child.
Outcome RunCli(const TempDir &dir, const std::vector<std::string> &args, const std::string &input = "") {
    const std::string in_path = dir.File("stdin"), out_path = dir.File("stdout"),
                      err_path = dir.File("stderr");
    std::ofstream(in_path, std::ios::binary) << input;
    std::vector<std::string> argv_text{TESSORIN_CLI_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return outcome;
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid) {
        ADD_FAILURE() << "lost the child";
        return outcome;
    }
    outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
    outcome.out = ReadAll(out_path);
    outcome.err = ReadAll(err_path);
    return outcome;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Outcome made = RunCli(
            dir_, {"--exec", "CREATE TABLE items (id INTEGER, name TEXT, price REAL, added DATE)", "--exec",
                   "INSERT INTO items VALUES (1, 'Чай', 2.5, '2024-03-01'), "
                   "(2, 'Café \"Noir\", dark', NULL, '2024-03-02 10:30:00'), "
                   "(10, 'Ü 茶', 12.25, NULL)",
                   Database(), "SELECT COUNT(*) FROM items"});
        ASSERT_EQ(made.status, 0) << made.err;
    }

    std::string Database() const { return "Provider=SQLite;Data Source=" + dir_.File("shop.db"); }
    Outcome Run(std::initializer_list<std::string> args, const std::string &input = "") const {
        return RunCli(dir_, args, input);
    }

    TempDir dir_;
};

constexpr char kAllItems[] = "SELECT id, name, price, added FROM items ORDER BY id";
constexpr char kNoItems[] = "SELECT id FROM items WHERE id < 0";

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
    {"EmptyTable", false, kNoItems, "(0 rows)\n"},
    {"EmptyCsv", true, kNoItems, ""},
};

void PrintTo(const PrintCase &c, std::ostream *os) {
    *os << c.name;
}

class CliPrintTest : public CliTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(CliPrintTest, PrintsTheResultExactly) {
    const PrintCase &c = GetParam();
    const Outcome result = c.csv ? Run({"--csv", Database(), c.query}) : Run({Database(), c.query});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliPrintTest, ::testing::ValuesIn(kPrintCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliTest, ReadingModeRunsEveryLineAndFailsAtTheEnd) {
    const Outcome result = Run({Database()},
                               "-- comments and blank lines are skipped\n"
                               "PRAGMA foreign_keys = ON\n"
                               "CREATE TABLE log (n INTEGER)\n"
                               "\n"
                               "  insert into log values (1)\r\n"
                               "INSERT INTO missing VALUES (2)\n"
                               "  -- SELECT 'not a query'\n"
                               "INSERT INTO log VALUES (3)\n"
                               "  select n from log order by n\n"
                               "values (7)\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "0\n-\n1\n3\n(2 rows)\n"
              "\n"
              "0\n-\n7\n(1 rows)\n");
    EXPECT_EQ(result.err, "error 1: no such table: missing\n");
}

TEST_F(CliTest, ExecRunsInOrderBeforeTheQuery) {
    const Outcome result = Run({"--exec", "CREATE TABLE t (x)", "--exec", "INSERT INTO t VALUES (4)",
                                "--exec", "UPDATE t SET x = x * 10", "--csv", Database(), "SELECT x FROM t"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0\r\n40\r\n");
}

TEST_F(CliTest, LookupsPrintTheirTextAndSucceedOnAMiss) {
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
        EXPECT_EQ(result.status, c.status) << c.args[0] << " " << c.args[1] << result.err;
        EXPECT_EQ(result.out, c.out) << c.args[0] << " " << c.args[1];
    }
}

TEST_F(CliTest, VersionPrintsTheLibrarysText) {
    const Outcome result = Run({"--version"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, Utf8(cAdoDBVersion()) + "\n");
}

struct FailureCase {
    const char *name;
    std::vector<std::string> args;  // "DB" stands for the fixture's connection string
    int status;
    const char *error_start;  // how a line on standard error starts
};

const FailureCase kFailureCases[] = {
    {"BadQuery", {"DB", "SELECT * FROM nowhere"}, 1, "error 1: no such table: nowhere"},
    {"BadExecStopsTheRun",
     {"--exec", "DROP TABLE nowhere", "DB", "SELECT 1"},
     1,
     "error 1: no such table: nowhere"},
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
    std::vector<std::string> args = c.args;
    for (std::string &arg : args)
        if (arg == "DB") arg = Database();
    const Outcome result = RunCli(dir_, args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    std::vector<std::string> lines;
    std::istringstream err(result.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.starts_with(c.error_start);
    })) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessorin::testing
