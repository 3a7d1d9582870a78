// Another process for the load-cycle tests: a host that loads tessorin.dll,
// calls it and unloads it over and over, and says what the process holds at
// two marks, after a warm-up and at the end.
//
//   tessorin_load_cycler.exe DLL bare|open ROUNDS
//       ROUNDS of LoadLibrary and FreeLibrary; with open, calls in between
//       that leave a connection and a cursor open, one of them failing,
//       also on a thread that lives through every round and on one that ends
//       within the round.
//   tessorin_load_cycler.exe DLL threads ROUNDS
//       one load, and ROUNDS threads in turn that each call it and end.
//
// Each mark is a line "mark ROUND tls=INDEX private=BYTES heap=BYTES": the
// index a new TLS index gets (the lowest free one), the private bytes, and the
// bytes in use in the process's heaps. Exits 0 after the last round, 1 for bad
// arguments, 2 when the DLL does not load, 4 when a call answers wrongly (3 is
// abort's, which winpthreads calls when TLS indexes run out).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/win32/windows_api.h"
// After <windows.h>, which it needs.
#include <psapi.h>

#include "tessorin.h"

namespace {

constexpr int kWarmUp = 200;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "load_cycler: %s\n", what);
    std::fflush(stderr);
    ExitProcess(4);
}

std::size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                              sizeof counters))
        return 0;
    // Wine leaves PrivateUsage at 0 and counts the process's own pages as the page file's.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

std::size_t HeapBytes() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 8);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    std::size_t used = 0;
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap)) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += entry.cbData;
        HeapUnlock(heap);
    }
    return used;
}

void Mark(int round) {
    const DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    std::printf("mark %d tls=%ld private=%zu heap=%zu\n", round,
                index == TLS_OUT_OF_INDEXES ? -1L : long(index), PrivateBytes(), HeapBytes());
    std::fflush(stdout);
}

// The exports, as a host finds them after each load.
struct Exports {
    explicit Exports(HMODULE dll) : dll(dll) {}
    template <class F>
    F Get(const char *name) const {
        const auto found = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
        if (!found) Fail(name);
        return found;
    }
    HMODULE dll;
};
#define EXPORT(exports, name) (exports).Get<decltype(&name)>(#name)

// A connection and a cursor left open, a field read, and calls that fail
// inside the library: a statement the database refuses and a provider that
// does not exist.
void CallsLeavingWorkOpen(const Exports &dll) {
    const std::int32_t connection = EXPORT(dll, cAdoDBConnect)(u"Provider=SQLite;Data Source=:memory:");
    if (connection < 0) Fail("connect");
    const std::int32_t cursor = EXPORT(dll, cAdoDBCursorOpen)(connection, u"select 1, 'x'");
    if (cursor < 0 || !EXPORT(dll, cAdoDBCursorFetchRow)(cursor)) Fail("cursor");
    if (std::u16string(EXPORT(dll, cAdoDBGetRowField)(cursor, 1)) != u"x") Fail("field");
    if (EXPORT(dll, cAdoDBExecute)(connection, u"no such statement")) Fail("a refused statement succeeded");
    if (EXPORT(dll, cGetAdoDBErrorNumber)(connection) == 0 ||
        !*EXPORT(dll, cGetAdoDBErrorDescription)(connection))
        Fail("a refused statement left no error");
    if (EXPORT(dll, cAdoDBConnect)(u"Provider=Nowhere") >= 0) Fail("a missing provider connected");
}

// The same, closing what it opened.
void CallsClosingWork(const Exports &dll) {
    const std::int32_t connection = EXPORT(dll, cAdoDBConnect)(u"Provider=SQLite;Data Source=:memory:");
    if (connection < 0) Fail("connect");
    if (EXPORT(dll, cAdoDBExecute)(connection, u"no such statement")) Fail("a refused statement succeeded");
    EXPORT(dll, cAdoDBDisconnect)(connection);
}

DWORD WINAPI CallingThread(void *dll) {
    CallsClosingWork(Exports(static_cast<HMODULE>(dll)));
    return 0;
}

void RunThread(HMODULE dll) {
    HANDLE thread = CreateThread(nullptr, 0, CallingThread, dll, 0, nullptr);
    if (!thread) Fail("CreateThread");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// A thread that outlives every load: it calls the library of the round when told.
struct LastingThread {
    LastingThread()
        : go(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          done(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          thread(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {
        if (!go || !done || !thread) Fail("LastingThread");
    }
    void CallOnce(HMODULE loaded) {
        dll = loaded;
        SetEvent(go);
        WaitForSingleObject(done, INFINITE);
    }
    static DWORD WINAPI Run(void *self) {
        auto &lasting = *static_cast<LastingThread *>(self);
        for (;;) {
            WaitForSingleObject(lasting.go, INFINITE);
            CallsLeavingWorkOpen(Exports(lasting.dll));
            SetEvent(lasting.done);
        }
    }
    HANDLE go, done, thread;
    HMODULE dll = nullptr;
};

HMODULE Load(const char *path) {
    HMODULE dll = LoadLibraryA(path);
    if (!dll) {
        std::fprintf(stderr, "load_cycler: LoadLibrary failed with error %lu\n", GetLastError());
        ExitProcess(2);
    }
    return dll;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) return 1;
    const char *path = argv[1];
    const std::string mode = argv[2];
    const int rounds = std::atoi(argv[3]);
    if (rounds < kWarmUp || (mode != "bare" && mode != "open" && mode != "threads")) return 1;
    // Before the first mark: the output's buffer is not the library's growth.
    std::printf("rounds %d\n", rounds);
    std::fflush(stdout);
    if (mode == "threads") {
        HMODULE dll = Load(path);
        for (int round = 1; round <= rounds; ++round) {
            RunThread(dll);
            if (round == kWarmUp || round == rounds) Mark(round);
        }
        FreeLibrary(dll);
        return 0;
    }
    LastingThread *lasting = mode == "open" ? new LastingThread : nullptr;
    for (int round = 1; round <= rounds; ++round) {
        HMODULE dll = Load(path);
        if (lasting) {
            CallsLeavingWorkOpen(Exports(dll));
            lasting->CallOnce(dll);
            RunThread(dll);
        }
        FreeLibrary(dll);
        if (round == kWarmUp || round == rounds) Mark(round);
    }
    return 0;
}
