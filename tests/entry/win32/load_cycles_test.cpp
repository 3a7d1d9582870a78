// tessorin.dll loaded, called and unloaded thousands of times by a host of its
// own (tessorin_load_cycler.exe): every load gives back the TLS index and the
// memory it took, also what it kept for threads that outlive it, and a thread
// that ends gives back its own. A leak check, not a measure: only the growth
// between a mark after the warm-up and the last one counts, against allowances
// far above what the host's own noise could be and far below what a leak of
// one TLS index or one thread's state a round adds up to.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/win32/windows_api.h"

namespace tessorin::testing {
namespace {

constexpr int kRounds = 2000;
constexpr int kWarmUp = 200;
// The three runs together take about 45 s under Wine: a bound on a hang.
constexpr DWORD kPatience = 300000;
// What winpthreads' records of a load cost is a TLS index and about 5 KiB a
// round; one thread's state, libgcc's mutex or SQLite's, 20 to 400 bytes: the
// heap's allowance stays below 1,800 rounds of the least of them.
constexpr unsigned long long kPrivateAllowance = 256 << 10;
constexpr unsigned long long kHeapAllowance = 16 << 10;

struct CyclerMode {
    const char *name;
    const char *what;
};
const CyclerMode kModes[] = {
    {"bare", "LoadLibrary and FreeLibrary alone"},
    {"open",
     "connections and cursors left open and failing calls, on the loading thread, on one that "
     "outlives every load and on one that ends within it"},
    {"threads", "threads that call in and end, all in one load"},
};

struct Mark {
    int round = 0;
    long tls = -1;
    unsigned long long privateBytes = 0;
    unsigned long long heapBytes = 0;
};

std::vector<Mark> Marks(const std::string &output) {
    std::vector<Mark> marks;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        Mark mark;
        if (std::sscanf(line.c_str(), "mark %d tls=%ld private=%llu heap=%llu", &mark.round, &mark.tls,
                        &mark.privateBytes, &mark.heapBytes) == 4)
            marks.push_back(mark);
    }
    return marks;
}

std::wstring Widen(const std::string &text) {
    return std::filesystem::path(text).wstring();
}

// One run of the cycler, its output and its complaints through a pipe; the
// runs go on side by side.
class CyclerRun {
public:
    explicit CyclerRun(const char *mode) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE write = nullptr;
        if (!CreatePipe(&read_, &write, &inherited, 0)) return;
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        std::wstring command = L"\"" + Widen(TESSORIN_LOAD_CYCLER_PATH) + L"\" \"" +
                               Widen(TESSORIN_LIBRARY_PATH) + L"\" " + Widen(mode) + L" " +
                               std::to_wstring(kRounds);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = write;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process)) {
            CloseHandle(process.hThread);
            process_ = process.hProcess;
        } else {
            error_ = GetLastError();
        }
        // Only the child's copy is left, so that its exit ends the output.
        CloseHandle(write);
    }
    CyclerRun(const CyclerRun &) = delete;
    CyclerRun &operator=(const CyclerRun &) = delete;
    ~CyclerRun() {
        if (process_) {
            TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
        if (read_) CloseHandle(read_);
    }

    // Waits for the end; its exit code and everything it printed.
    void Finish(DWORD &code, std::string &output) {
        ASSERT_NE(process_, nullptr) << "CreateProcessW failed with error " << error_;
        ASSERT_EQ(WaitForSingleObject(process_, kPatience), WAIT_OBJECT_0) << "still running";
        GetExitCodeProcess(process_, &code);
        char buffer[4096];
        for (DWORD got = 0; ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got;)
            output.append(buffer, got);
    }

private:
    HANDLE process_ = nullptr;
    HANDLE read_ = nullptr;
    DWORD error_ = 0;
};

TEST(LoadCyclesTest, NothingStaysBehindLoadAfterLoad) {
    std::vector<std::unique_ptr<CyclerRun>> runs;
    for (const CyclerMode &mode : kModes) runs.push_back(std::make_unique<CyclerRun>(mode.name));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(kModes[i].what);
        DWORD code = STILL_ACTIVE;
        std::string output;
        runs[i]->Finish(code, output);
        // 3: abort, where the loads had used up the TLS indexes.
        EXPECT_EQ(code, 0u) << output;
        const std::vector<Mark> marks = Marks(output);
        if (marks.size() != 2) {
            ADD_FAILURE() << "not the two marks: " << output;
            continue;
        }
        const Mark &first = marks[0], &last = marks[1];
        EXPECT_EQ(first.round, kWarmUp);
        EXPECT_EQ(last.round, kRounds);
        EXPECT_NE(last.tls, -1) << "TlsAlloc fails after the rounds";
        EXPECT_EQ(last.tls, first.tls) << "TLS indexes taken and never given back";
        EXPECT_LE(last.privateBytes, first.privateBytes + kPrivateAllowance)
            << "private bytes " << first.privateBytes << " after " << kWarmUp << " rounds, "
            << last.privateBytes << " after " << kRounds;
        EXPECT_LE(last.heapBytes, first.heapBytes + kHeapAllowance)
            << "heap bytes in use " << first.heapBytes << " after " << kWarmUp << " rounds, "
            << last.heapBytes << " after " << kRounds;
    }
}

}  // namespace
}  // namespace tessorin::testing
