// tessorin-wine-lock: what the lock costs a call on Windows, where it is a named mutex that every
// process of the session opens by name (under Wine each wait and release goes to wineserver).
// cAdoDBGetRowField takes the lock and cGetCursorErrorNumber does not: both run N times on the
// first row of a cursor over a small in-memory table, in interleaved rounds. Beside them, a named
// mutex of this program's own taken and given back, which is what the system charges for the
// lock's kind alone.
//
//   tessorin-wine-lock [--library PATH] [--calls N] [--rounds N]
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/library.h"

namespace {

using tessorin::host::ToUtf8;

[[noreturn]] void Fail(const std::string &message) {
    std::fprintf(stderr, "tessorin-wine-lock: %s\n", message.c_str());
    std::exit(1);
}

volatile std::uint64_t g_sink = 0;

template <class Call>
double NsPerCall(int calls, Call &&call) {
    std::uint64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) sum += call();
    const auto stop = std::chrono::steady_clock::now();
    g_sink = g_sink + sum;
    return std::chrono::duration<double, std::nano>(stop - start).count() / calls;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int Count(const char *option, const char *text) {
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (!*text || *end || n < 1 || n > 1000000000) Fail(std::string(option) + " wants a whole number from 1");
    return static_cast<int>(n);
}

}  // namespace

int main(int argc, char **argv) {
    std::string path = "tessorin.dll";
    int calls = 100000, rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) Fail("unknown option or missing value: " + option);
        if (option == "--library") {
            path = argv[++i];
        } else if (option == "--calls") {
            calls = Count("--calls", argv[++i]);
        } else if (option == "--rounds") {
            rounds = Count("--rounds", argv[++i]);
        } else {
            Fail("unknown option " + option);
        }
    }

    tessorin::host::Library library;
    std::string error;
    if (!library.Load(path, error)) Fail(error);
    const auto &api = library.Calls();
    const std::int32_t db = api.connect(u"Provider=SQLite;Data Source=:memory:");
    if (db < 0) Fail("cannot connect: " + ToUtf8(api.connection_error_text(-1)));
    if (!api.execute(db, u"create table t(i integer, s text)") ||
        !api.execute(db, u"insert into t values (42, 'abcdefghijklmnopqrstuvwxyzabcd')"))
        Fail("cannot fill the table: " + ToUtf8(api.connection_error_text(db)));
    const std::int32_t cursor = api.cursor_open(db, u"select i, s from t");
    if (cursor < 0 || !api.fetch_row(cursor)) Fail("cannot open: " + ToUtf8(api.connection_error_text(db)));

    auto field = [&] { return static_cast<std::uint64_t>(api.row_field(cursor, 0)[0]); };
    auto baseline = [&] { return static_cast<std::uint64_t>(api.cursor_error_number(cursor)); };
    // Another name than the library's, so that it measures the kind without touching the lock.
    HANDLE own = CreateMutexW(nullptr, FALSE, L"tessorin-wine-lock-probe");
    if (!own) Fail("CreateMutexW: error " + std::to_string(GetLastError()));
    auto mutex = [&] {
        const DWORD waited = WaitForSingleObject(own, INFINITE);
        ReleaseMutex(own);
        return static_cast<std::uint64_t>(waited);
    };
    NsPerCall(calls, field);
    NsPerCall(calls, baseline);
    NsPerCall(calls, mutex);
    std::vector<double> locked, unlocked, named;
    for (int round = 0; round < rounds; ++round) {
        locked.push_back(NsPerCall(calls, field));
        unlocked.push_back(NsPerCall(calls, baseline));
        named.push_back(NsPerCall(calls, mutex));
        std::fprintf(
            stderr,
            "tessorin-wine-lock: round %d: cAdoDBGetRowField %.1f ns, cGetCursorErrorNumber %.1f ns, "
            "named mutex %.1f ns\n",
            round + 1, locked.back(), unlocked.back(), named.back());
    }
    CloseHandle(own);
    api.cursor_close(cursor);
    api.disconnect(db);

    const double with_lock = Median(locked), without = Median(unlocked);
    std::printf("%s, %zu-bit; medians of %d rounds of %d calls on an int field of a held cursor:\n\n",
                ToUtf8(api.version()).c_str(), sizeof(void *) * 8, rounds, calls);
    std::printf("| call | ns per call |\n|---|---:|\n");
    std::printf("| `cAdoDBGetRowField` (takes the lock) | %.1f |\n", with_lock);
    std::printf("| `cGetCursorErrorNumber` (takes none) | %.1f |\n", without);
    std::printf("| difference: the lock and the field read | %.1f |\n", with_lock - without);
    std::printf("| a named mutex of its own: `WaitForSingleObject` + `ReleaseMutex` | %.1f |\n",
                Median(named));
    return 0;
}
