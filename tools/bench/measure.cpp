#include "measure.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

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

std::string RunChild(const std::vector<std::string> &argv) {
    int out[2];
    if (pipe(out) != 0) Fail("pipe: " + std::string(std::strerror(errno)));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) Fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "tessorin-bench: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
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
