// Clocks, interleaved rounds, peaks of resident memory and child processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessorin_bench {

[[noreturn]] void Fail(const std::string &message);
void Say(const std::string &message);

// Where each workload's checksum ends up, so that no compiler drops the work.
void Sink(std::uint64_t value) noexcept;

std::string SelfPath();

// Seconds that `body` took; its checksum goes to the sink.
template <class Body>
double Timed(Body &&body) {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t checksum = body();
    const auto stop = std::chrono::steady_clock::now();
    Sink(checksum);
    return std::chrono::duration<double>(stop - start).count();
}

// One side of a comparison. `run` does the work once and says how many seconds it took.
struct Variant {
    std::string name;
    std::function<double()> run;
};

// Seconds of each variant: the median, fastest and slowest of the counted rounds, and the very
// first run (the warm-up's, when there is one), which pays for a process's fresh heap.
struct Measured {
    std::vector<double> median, low, high, first;
};

// Each round runs every variant once, in order (A B C A B C ...), after `warmup` rounds that
// count for nothing.
Measured Interleaved(const std::string &workload, const std::vector<Variant> &variants, int rounds,
                     int warmup);

double Median(std::vector<double> values);

// Kilobytes of this process's peak (VmHWM) and current (VmRSS) resident set.
long PeakResidentKb();
long ResidentKb();

// Runs `argv` with the environment as it is, standard output captured; exits on a failure.
std::string RunChild(const std::vector<std::string> &argv);

// The CPU, cores, memory, kernel and load, for the table's heading.
struct Machine {
    std::string cpu;
    int logicalCpus = 0;
    int usableCpus = 0;
    long memoryMb = 0;
    std::string kernel;
    std::string date;
    std::string load;
};
Machine DescribeMachine();
std::string LoadAverage();

// Children started together or in turn: each loads what it needs, says it is ready, and waits for a
// word on its standard input before it does its work, so its start-up stays out of the clock.
struct ReadyChild {
    int pid = -1;
    int input = -1;   // ours to write to, the child's standard input
    int output = -1;  // ours to read from, the child's standard output
};
ReadyChild StartReadyChild(const std::vector<std::string> &argv);
// Blocks until the child has said it is ready; exits when it ended instead.
void AwaitReady(const ReadyChild &child);
// Lets it go; then FinishChild reads what it printed and reaps it (exits on a failure).
void Release(ReadyChild &child);
std::string FinishChild(ReadyChild &child);
// The child's half: tells the parent it is ready and waits to be let go.
void SignalReadyAndWait();

// Seconds from releasing `count` threads at once (each already started and waiting) to the last
// one's end; each runs `work(index)`, whose checksum goes to the sink.
double ThreadsAtOnce(int count, const std::function<std::uint64_t(int)> &work);

// The user id the measurements run under. The library's lock is shared by every process of one
// user, so another of that user's processes elsewhere on the machine would skew the figures: as root
// the process switches to a user id no one uses (after giving it `folder`), otherwise it enters a
// user namespace of its own. Returns how, for the table's heading. Call it before the library loads.
std::string MeasureAsOwnUser(const std::string &folder, bool wanted);

// A folder of our own under $TMPDIR, removed with what is in it at exit unless kept.
std::string TemporaryFolder(bool keep = false);

// Runs at normal exit and after Fail, newest first.
void AtCleanup(std::function<void()> cleanup);
void RunCleanups() noexcept;

}  // namespace tessorin_bench
