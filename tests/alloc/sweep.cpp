#include "alloc/sweep.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "alloc/sealed_fake.h"
#include "core/state.h"
#include "platform/os/message_box.h"

namespace tessorin::testing::alloc {
namespace {

// A path still failing allocations after this many runs never ends.
constexpr std::uint64_t kMaxRuns = 200000;
// Stacks are printed for the first run of this many groups of problems.
constexpr std::size_t kTracedGroups = 6;
// Runs named in a group's report.
constexpr std::size_t kNamedRuns = 12;

struct Arming {
    std::uint64_t nth;
    Mode mode;
};

struct Outcome {
    Tally tally;
    std::vector<Problem> problems;
    std::vector<Failure> failures;
};

void CloseWhatIsLeft(Host &host) {
    for (std::int32_t i = 0; i < core::kCursorSlots; ++i) {
        if (!core::CursorInUse(i)) continue;
        if (!host.KnowsOpen(i)) host.Note("after the run", "cursor %d left in use", i);
        cAdoDBCursorClose(i);
    }
    for (std::int32_t i = 0; i < core::kConnectionSlots; ++i) {
        if (!core::ConnectionInUse(i)) continue;
        host.Note("after the run", "connection %d left in use", i);
        cAdoDBDisconnect(i);
    }
}

// Whatever the run went through, the library still does its work.
void Probe(Host &probe) {
    static constexpr std::u16string_view kOne[] = {u"1", u"probe"};
    const std::int32_t c = probe.Connect("afterwards: connect", u"Provider=SQLite;Data Source=:memory:");
    if (c < 0) return;
    const std::int32_t cursor = probe.Open("afterwards: open", c, u"select 1, 'probe'");
    if (cursor >= 0) {
        probe.Walk("afterwards: walk", cursor, Table{kOne, 1, 2});
        probe.Close("afterwards: close", cursor);
    }
    probe.Disconnect("afterwards: disconnect", c);
}

void Collect(const Host &host, Outcome &outcome) {
    std::size_t count = 0;
    const Problem *problems = host.Problems(&count);
    outcome.problems.insert(outcome.problems.end(), problems, problems + count);
    if (host.ProblemsLeftOut() > 0) {
        Problem more{};
        std::snprintf(more.step, sizeof more.step, "(the same run)");
        std::snprintf(more.what, sizeof more.what, "%zu problems more", host.ProblemsLeftOut());
        outcome.problems.push_back(more);
    }
    const Failure *failures = host.Failures(&count);
    outcome.failures.insert(outcome.failures.end(), failures, failures + count);
}

// One run of `path`, armed as `arming` says, or without injection.
Outcome RunOnce(const MainPath &path, std::optional<Arming> arming) {
    Outcome outcome;
    // Made before the count starts; they hold everything in place.
    Host host(!arming), probe(true);
    // Counted from the state the restore leaves, as at the end.
    if (path.restore) path.restore();
    const std::int64_t before = LiveBlocks();
    if (path.prepare) path.prepare();
    if (arming) Arm(arming->nth, arming->mode, path.sources);
    path.run(host);
    if (arming) outcome.tally = Disarm();
    CloseWhatIsLeft(host);
    Probe(probe);
    // The fake's log and queued answers are the test's own memory.
    ResetScript();
    if (path.restore) path.restore();
    const std::int64_t after = LiveBlocks();
    if (after != before)
        host.Note("after the run", "%lld more blocks allocated than before it",
                  static_cast<long long>(after - before));
    Collect(host, outcome);
    Collect(probe, outcome);
    return outcome;
}

std::string RunList(const std::vector<std::uint64_t> &runs) {
    std::string list;
    for (std::size_t i = 0; i < runs.size() && i < kNamedRuns; ++i)
        list += (i ? ", " : "") + std::to_string(runs[i]);
    if (runs.size() > kNamedRuns) list += ", ...";
    return list;
}

}  // namespace

void InjectionTest::SetUp() {
    LibraryTest::SetUp();
    platform::SetMessageBoxHook(&Host::TakeBox);
    InstallSealedFake();
}

void InjectionTest::Sweep(const MainPath &path, Mode mode) {
    const Outcome clean = RunOnce(path, std::nullopt);
    for (const Problem &p : clean.problems)
        ADD_FAILURE() << "without injection, " << p.step << ": " << p.what;
    if (!clean.problems.empty()) return;

    struct Group {
        std::vector<std::uint64_t> runs;
        std::set<std::string> sources;
    };
    std::map<std::string, Group> groups;
    // The runs that gave each account of a failure.
    std::map<std::tuple<std::string, std::int32_t, std::string>, std::vector<std::uint64_t>> failures;
    std::uint64_t nth = 1;
    for (;; ++nth) {
        const Outcome outcome = RunOnce(path, Arming{nth, mode});
        for (const Problem &p : outcome.problems) {
            Group &group = groups[std::string(p.step) + ": " + p.what];
            group.runs.push_back(nth);
            group.sources.insert(outcome.tally.injected ? SourceName(outcome.tally.first)
                                                        : "none (the run injected nothing)");
        }
        for (const Failure &f : outcome.failures) failures[{f.step, f.number, f.text}].push_back(nth);
        if (outcome.tally.injected == 0) break;
        if (nth == kMaxRuns) {
            ADD_FAILURE() << path.name << ": allocations still failing after " << kMaxRuns << " runs";
            break;
        }
    }

    // What the records said when a call failed as allowed, for whoever reads the log.
    std::printf("%s, failing %s: %llu runs; the failures accounted for (step: number \"text\", N =):\n",
                path.name.c_str(), ModeName(mode), static_cast<unsigned long long>(nth));
    for (const auto &[failure, runs] : failures)
        std::printf("  %s: %d \"%s\", N = %s\n", std::get<0>(failure).c_str(), std::get<1>(failure),
                    std::get<2>(failure).c_str(), RunList(runs).c_str());

    std::size_t traced = 0;
    for (const auto &[problem, group] : groups) {
        std::string sources;
        for (const std::string &s : group.sources) sources += (sources.empty() ? "" : ", ") + s;
        ADD_FAILURE() << path.name << ", failing " << ModeName(mode) << ": " << problem << "\n  in "
                      << group.runs.size() << " runs, N = " << RunList(group.runs)
                      << "; the first injected failure in " << sources;
        if (traced++ < kTracedGroups) {
            std::fprintf(stderr, "---- %s, N = %llu: the allocation that failed first\n", problem.c_str(),
                         static_cast<unsigned long long>(group.runs.front()));
            TraceInjections(true);
            RunOnce(path, Arming{group.runs.front(), mode});
            TraceInjections(false);
        }
    }
}

}  // namespace tessorin::testing::alloc
