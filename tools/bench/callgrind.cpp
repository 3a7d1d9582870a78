#include "callgrind.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

#include "measure.h"

namespace tessorin_bench {
namespace {

// A dump names its trigger ("desc: Trigger: Client Request: NAME") and its total ("summary: N",
// or "totals: N" in some versions).
void ReadDump(const std::string &path, std::map<std::string, std::uint64_t> &counts) {
    std::ifstream file(path);
    std::string line, name;
    std::uint64_t total = 0;
    bool have_total = false;
    const std::string trigger = "desc: Trigger: Client Request: ";
    while (std::getline(file, line)) {
        if (line.rfind(trigger, 0) == 0) name = line.substr(trigger.size());
        for (const char *key : {"summary: ", "totals: "}) {
            const std::string prefix = key;
            if (!have_total && line.rfind(prefix, 0) == 0) {
                total = std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
                have_total = true;
            }
        }
    }
    if (!name.empty() && have_total) counts[name] = total;
}

}  // namespace

bool CallgrindBuiltIn() {
    return TESSORIN_BENCH_CALLGRIND != 0;
}

std::map<std::string, std::uint64_t> RunUnderCallgrind(const std::vector<std::string> &child) {
    const std::string folder = TemporaryFolder();
    std::vector<std::string> argv = {"valgrind",        "--tool=callgrind",
                                     "--quiet",         "--collect-atstart=no",
                                     "--dump-instr=no", "--callgrind-out-file=" + folder + "/callgrind.out",
                                     SelfPath()};
    argv.insert(argv.end(), child.begin(), child.end());
    RunChild(argv);
    std::map<std::string, std::uint64_t> counts;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("callgrind.out", 0) == 0) ReadDump(folder + "/" + name, counts);
        }
        closedir(dir);
    }
    if (counts.empty()) Fail("callgrind left no dumps in " + folder);
    return counts;
}

}  // namespace tessorin_bench
