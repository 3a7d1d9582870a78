// tessorin-cli.exe takes its connection from a file or an environment
// variable by their UTF-16 names and values, whatever the ANSI code page holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/win32/windows_api.h"
#include "support/library.h"
#include "support/test_platform.h"

namespace tessorin::testing {
namespace {

// Starts the built command-line tool as a child process and judges it from outside, by its exit
// code, its output and the database file it leaves behind. The tests put names in several scripts
// into file names, a connection file and a variable's name, so a conversion through a narrow code
// page would show up as a missing database. Each test works in a temporary folder that SetUp makes
// and TearDown removes.
struct CliRun {
    DWORD exit_code = 0;
    std::string output;  // standard output and error, UTF-8
};

// Runs tessorin-cli.exe with `arguments`, its output into a file of `folder`.
CliRun RunCli(const std::filesystem::path &folder, const std::wstring &arguments) {
    const std::filesystem::path output = folder / "output.txt";
    // TRUE makes the file handle inheritable; together with the TRUE given to CreateProcessW it
    // lets the child write to it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // CREATE_ALWAYS empties the file, so a second run in the same folder does not see the first
    // one's output.
    HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    CliRun run;
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << output.string();
        return run;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = file;
    startup.hStdError = file;
    // Only the program's path is quoted here; callers quote their own arguments. The string is not
    // const because CreateProcessW may write into its command line buffer.
    std::wstring command = L"\"" + std::filesystem::path(TESSORIN_CLI_PATH).wstring() + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "CreateProcessW failed with error " << GetLastError();
        CloseHandle(file);
        return run;
    }
    CloseHandle(file);
    CloseHandle(process.hThread);
    // If the child still runs after 60 seconds, the exit code read next is STILL_ACTIVE (259), not
    // 0.
    WaitForSingleObject(process.hProcess, 60000);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hProcess);
    std::ifstream in(output, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

class WindowsCliTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = MakeTemporaryFolder("tessorin-cli"); }
    void TearDown() override {
        // The overload with an error code does not throw when a file cannot be removed.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // A database under a name no narrow code page holds whole.
    std::filesystem::path Database() const { return folder_ / std::filesystem::path(u"数据 База.db"); }
    std::wstring ConnectionString() const { return L"Provider=SQLite;Data Source=" + Database().wstring(); }

    std::filesystem::path folder_;
};

TEST_F(WindowsCliTest, TheConnectionFileIsOpenedByItsWideName) {
    const std::filesystem::path file = folder_ / std::filesystem::path(u"連接 соединение.txt");
    {
        std::ofstream out(file, std::ios::binary);
        out << Utf8(std::filesystem::path(ConnectionString()).u16string()) << "\r\n";
    }
    const CliRun run =
        RunCli(folder_, L"--connection-file \"" + file.wstring() + L"\" --exec \"CREATE TABLE t (v)\"");
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    // A name changed on the way would have created a differently named file, or none.
    EXPECT_TRUE(std::filesystem::exists(Database())) << run.output;
}

TEST_F(WindowsCliTest, TheConnectionVariableIsReadWide) {
    const std::wstring name = L"TESSORIN_TEST_連接";
    // Set in the test's own process, since the child inherits its environment.
    ASSERT_TRUE(SetEnvironmentVariableW(name.c_str(), ConnectionString().c_str()));
    const CliRun run = RunCli(folder_, L"--connection-env " + name + L" --exec \"CREATE TABLE t (v)\"");
    SetEnvironmentVariableW(name.c_str(), nullptr);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    EXPECT_TRUE(std::filesystem::exists(Database())) << run.output;
}

TEST_F(WindowsCliTest, AnUnsetOrEmptyVariableIsSaidSo) {
    struct Case {
        const char *name;
        const wchar_t *value;  // null: unset
        const char *said;
    } cases[] = {
        {"unset", nullptr, "is not set"},
        {"empty", L"", "is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A null value deletes the variable, and that call fails if there was none, so its result
        // counts only when a value is set.
        ASSERT_TRUE(SetEnvironmentVariableW(L"TESSORIN_TEST_EMPTY", c.value) || !c.value);
        const CliRun run = RunCli(folder_, L"--connection-env TESSORIN_TEST_EMPTY --exec \"SELECT 1\"");
        EXPECT_NE(run.exit_code, 0u);
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    }
    SetEnvironmentVariableW(L"TESSORIN_TEST_EMPTY", nullptr);
}

}  // namespace
}  // namespace tessorin::testing
