#include "measure.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace tessorin_bench {
namespace {

volatile std::uint64_t g_sink = 0;

std::vector<std::function<void()>> &Cleanups() {
    static std::vector<std::function<void()>> cleanups;
    return cleanups;
}

long StatusKb(const char *key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t key_length = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, key_length, key) == 0) return std::strtol(line.c_str() + key_length, nullptr, 10);
    }
    Fail(std::string("no ") + key + " in /proc/self/status");
}

void RemoveTree(const std::string &path) {
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat info {};
            if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                RemoveTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

bool ChownTree(const std::string &path, uid_t uid, gid_t gid) {
    if (lchown(path.c_str(), uid, gid) != 0) return false;
    bool ok = true;
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") ok = ChownTree(path + "/" + name, uid, gid) && ok;
        }
        closedir(dir);
    }
    return ok;
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

void Reap(pid_t pid, const std::string &what) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(what + " failed (status " + std::to_string(status) + ")");
}

// The library names its lock after the effective uid: a uid that has one in /dev/shm was in use
// lately (by a test that switches users, say), even when none of its processes is left.
bool UidInUse(uid_t uid) {
    if (getpwuid(uid) || getgrgid(static_cast<gid_t>(uid))) return true;
    const std::string mark = ".uid-" + std::to_string(uid) + ".";
    if (DIR *dir = opendir("/dev/shm")) {
        bool found = false;
        while (const dirent *entry = readdir(dir)) {
            struct stat info {};
            const std::string name = entry->d_name;
            if (name.find(mark) != std::string::npos ||
                (stat(("/dev/shm/" + name).c_str(), &info) == 0 && info.st_uid == uid))
                found = true;
        }
        closedir(dir);
        if (found) return true;
    }
    if (DIR *proc = opendir("/proc")) {
        bool found = false;
        while (const dirent *entry = readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("Uid:", 0) != 0) continue;
                std::istringstream ids(line.substr(4));
                for (unsigned long id = 0; ids >> id;)
                    if (id == uid) found = true;
                break;
            }
        }
        closedir(proc);
        if (found) return true;
    }
    return false;
}

uid_t UnusedUid() {
    for (uid_t uid = 61000; uid < 65000; ++uid)
        if (!UidInUse(uid)) return uid;
    Fail("no unused user id from 61000 to 64999");
}

bool WriteFile(const std::string &path, const std::string &text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// The lock objects the library made for our uid: no one else will use them again.
void RemoveOwnLocks() {
    const std::string mark = "KOVA-ADODB.uid-" + std::to_string(geteuid()) + ".";
    if (DIR *dir = opendir("/dev/shm")) {
        while (const dirent *entry = readdir(dir)) {
            const std::string path = std::string("/dev/shm/") + entry->d_name;
            struct stat info {};
            if (std::string(entry->d_name).rfind(mark, 0) == 0 && lstat(path.c_str(), &info) == 0 &&
                info.st_uid == geteuid())
                unlink(path.c_str());
        }
        closedir(dir);
    }
}

}  // namespace

void Fail(const std::string &message) {
    std::fprintf(stderr, "tessorin-bench: %s\n", message.c_str());
    RunCleanups();
    std::_Exit(1);
}

void Say(const std::string &message) {
    std::fprintf(stderr, "tessorin-bench: %s\n", message.c_str());
    std::fflush(stderr);
}

void Sink(std::uint64_t value) noexcept {
    g_sink = g_sink + value;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) Fail("cannot read /proc/self/exe");
    path[n] = '\0';
    return path;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

Measured Interleaved(const std::string &workload, const std::vector<Variant> &variants, int rounds,
                     int warmup) {
    std::vector<std::vector<double>> seconds(variants.size());
    Measured measured;
    measured.first.resize(variants.size());
    for (int round = -warmup; round < rounds; ++round) {
        std::string line =
            workload + (round < 0 ? ", warm-up:" : ", round " + std::to_string(round + 1) + ":");
        for (std::size_t i = 0; i < variants.size(); ++i) {
            const double s = variants[i].run();
            if (round == -warmup) measured.first[i] = s;
            if (round >= 0) seconds[i].push_back(s);
            char text[64];
            std::snprintf(text, sizeof text, " %s %.4f s", variants[i].name.c_str(), s);
            line += text;
        }
        Say(line);
    }
    for (const auto &each : seconds) {
        measured.median.push_back(Median(each));
        measured.low.push_back(*std::min_element(each.begin(), each.end()));
        measured.high.push_back(*std::max_element(each.begin(), each.end()));
    }
    return measured;
}

long PeakResidentKb() {
    return StatusKb("VmHWM:");
}
long ResidentKb() {
    return StatusKb("VmRSS:");
}

namespace {

// A child running `argv` with its standard input and output on `in` and `out` (-1: the parent's);
// every other descriptor of the pipes is closed on exec.
pid_t Spawn(const std::vector<std::string> &argv, int in, int out) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) Fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        if (in >= 0) dup2(in, STDIN_FILENO);
        if (out >= 0) dup2(out, STDOUT_FILENO);
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "tessorin-bench: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

}  // namespace

std::string RunChild(const std::vector<std::string> &argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) Fail("pipe: " + std::string(std::strerror(errno)));
    const pid_t pid = Spawn(argv, -1, out[1]);
    close(out[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed (status " + std::to_string(status) +
             ")");
    return output;
}

ReadyChild StartReadyChild(const std::vector<std::string> &argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        Fail("pipe: " + std::string(std::strerror(errno)));
    const pid_t pid = Spawn(argv, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    return {pid, in[1], out[0]};
}

void AwaitReady(const ReadyChild &child) {
    char word[6];
    std::size_t got = 0;
    while (got < sizeof word) {
        const ssize_t n = read(child.output, word + got, sizeof word - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            Fail("a child ended before it was ready");
        }
    }
    if (std::string(word, sizeof word) != "ready\n") Fail("a child said something other than ready");
}

void Release(ReadyChild &child) {
    close(child.input);
    child.input = -1;
}

std::string FinishChild(ReadyChild &child) {
    if (child.input >= 0) Release(child);
    std::string output = ReadAll(child.output);
    close(child.output);
    Reap(child.pid, "a child");
    return output;
}

void SignalReadyAndWait() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
}

double ThreadsAtOnce(int count, const std::function<std::uint64_t(int)> &work) {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool go = false;
    std::atomic<std::uint64_t> sum{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> hold(mutex);
                ++waiting;
                changed.notify_all();
                changed.wait(hold, [&] { return go; });
            }
            sum += work(i);
        });
    }
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return waiting == count; });
    const auto start = std::chrono::steady_clock::now();
    go = true;
    hold.unlock();
    changed.notify_all();
    for (std::thread &thread : threads) thread.join();
    const auto stop = std::chrono::steady_clock::now();
    Sink(sum);
    return std::chrono::duration<double>(stop - start).count();
}

std::string MeasureAsOwnUser(const std::string &folder, bool wanted) {
    const uid_t own = geteuid();
    if (!wanted) return "under the bench's own uid " + std::to_string(own) + " (--same-user)";
    const uid_t uid = UnusedUid();
    const auto gid = static_cast<gid_t>(uid);
    std::string how;
    if (own == 0) {
        const gid_t own_gid = getegid();
        if (ChownTree(folder, uid, gid) && setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
            setresuid(uid, uid, uid) == 0) {
            // Switching from root clears it; without it /proc/self belongs to root.
            prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
            how = "as uid " + std::to_string(uid) + ", a user of its own (switched from root)";
        } else {
            const std::string reason = std::strerror(errno);
            // A user namespace of root's own sees the folder only while it is root's.
            if (setresgid(own_gid, own_gid, own_gid) != 0 || !ChownTree(folder, own, own_gid))
                Fail("cannot take back " + folder + " after a failed switch");
            Say("cannot switch to uid " + std::to_string(uid) + " (" + reason + "); trying a user namespace");
        }
    }
    if (how.empty()) {
        const std::string outer_uid = std::to_string(own), outer_gid = std::to_string(getegid());
        if (unshare(CLONE_NEWUSER) != 0)
            return "under the bench's own uid " + outer_uid +
                   ", which other processes may share (no user namespace: " + std::strerror(errno) + ")";
        if (!WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + outer_uid + " 1\n") ||
            !WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + outer_gid + " 1\n"))
            Fail("cannot map a user namespace's ids: " + std::string(std::strerror(errno)));
        how = "as uid " + std::to_string(uid) + " in a user namespace of its own (uid " + outer_uid +
              " outside)";
    }
    if (geteuid() != uid) Fail("still uid " + std::to_string(geteuid()) + " after the switch");
    AtCleanup(RemoveOwnLocks);
    return how;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

Machine DescribeMachine() {
    Machine machine;
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("processor", 0) == 0) ++machine.logicalCpus;
        if (machine.cpu.empty() && line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos)
                machine.cpu = line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    }
    if (machine.cpu.empty()) machine.cpu = "unknown CPU";
    cpu_set_t set;
    CPU_ZERO(&set);
    machine.usableCpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : machine.logicalCpus;
    std::ifstream meminfo("/proc/meminfo");
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemTotal:", 0) == 0)
            machine.memoryMb = std::strtol(line.c_str() + 9, nullptr, 10) / 1024;
    }
    utsname name{};
    if (uname(&name) == 0) machine.kernel = std::string(name.sysname) + " " + name.release;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &utc);
    machine.date = date;
    machine.load = LoadAverage();
    return machine;
}

std::string TemporaryFolder(bool keep) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessorin-bench.XXXXXX";
    if (!mkdtemp(pattern.data())) Fail("mkdtemp " + pattern + ": " + std::strerror(errno));
    if (!keep) AtCleanup([folder = pattern] { RemoveTree(folder); });
    return pattern;
}

void AtCleanup(std::function<void()> cleanup) {
    Cleanups().push_back(std::move(cleanup));
}

void RunCleanups() noexcept {
    auto &cleanups = Cleanups();
    while (!cleanups.empty()) {
        auto cleanup = std::move(cleanups.back());
        cleanups.pop_back();
        try {
            cleanup();
        } catch (...) {
        }
    }
}

}  // namespace tessorin_bench
