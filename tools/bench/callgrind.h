// Instruction counts: the program runs itself again under valgrind's callgrind, and each measured
// section is collected alone and dumped under its own name. Counts do not depend on the machine's load.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#if TESSORIN_BENCH_CALLGRIND
#include <valgrind/callgrind.h>
#endif

namespace tessorin_bench {

bool CallgrindBuiltIn();

// Runs `child` (this program's arguments after its path) under callgrind; the instructions of each
// section it dumped, by name.
std::map<std::string, std::uint64_t> RunUnderCallgrind(const std::vector<std::string> &child);

// In the child: runs `body` once to warm it (lazy binding, caches), then once more collected,
// and dumps what that second run executed as `name`.
template <class Body>
void CallgrindSection(const char *name, Body &&body) {
    body();
#if TESSORIN_BENCH_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
    body();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name);
#else
    (void)name;
#endif
}

}  // namespace tessorin_bench
