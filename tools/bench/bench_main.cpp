// tessorin-bench: the library, loaded as a host loads it, side by side with what a host would use
// instead, in interleaved rounds. The Markdown table goes to standard output, progress to standard error.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "callgrind.h"
#include "host_library.h"
#include "library_workloads.h"
#include "mariadb_workloads.h"
#include "measure.h"
#include "pg_workloads.h"
#include "sqlite_workloads.h"

#ifndef TESSORIN_BENCH_BUILD_TYPE
#define TESSORIN_BENCH_BUILD_TYPE "unknown"
#endif
#ifndef TESSORIN_BENCH_PYODBC_SCRIPT
#define TESSORIN_BENCH_PYODBC_SCRIPT "pyodbc_walk.py"
#endif

namespace tessorin_bench {
namespace {

const char kHelp[] = R"help(Usage: tessorin-bench [OPTIONS]

Measures libtessorin.so (loaded with dlopen, called through its exports) against what a host
would use instead, in interleaved rounds (A B A B ...), and prints a Markdown table of medians
and ratios. A SQLite database is generated into a temporary folder first.

Workloads (--only picks some, by name):
  walk      every row and field of the table as UTF-16 text: the library against SQLite's C API
            (sqlite3_column_text16 + copy) and against the engine alone (typed values, no text)
  small     "select 1, 'x'" opened, fetched, both fields read, closed, many times: against
            prepare/step/finalize per query and against one statement reset and stepped again
  call      one cAdoDBGetRowField on each type of field (int, real, 30-letter text, datetime,
            int64) of a held cursor's first row, against cGetCursorErrorNumber on the same cursor
            (an index check and a load: the cheapest export that takes an index)
  query     "SELECT i, r, s, d, b FROM t WHERE i = K" on the indexed column, every field read:
            the same text each time against one C statement "... WHERE i = ?" bound, stepped and
            reset; a new K (so a new text) each time against prepare_v2/step/finalize of the same texts
  threads   2 threads (and 8 when 8 CPUs are usable), each connecting and walking a cursor of the
            whole table, at once against the same walks in turn; the same with SQLite's C API
  processes 2 and 4 child processes, each loading the library and walking the whole table, at once
            against in turn (they share the lock, being of one user)
  memory    peak RSS growth from just before the open to the whole cursor held, in a fresh child
            process, against the UTF-16 bytes of the cursor's rendered text
  pg        with --pg: the same table in PostgreSQL, walked through the library's ODBC provider,
            through libpq and through pyodbc; held memory against libpq's PQexec result
  mariadb   with --mariadb: the same table in MariaDB, walked through the library's ODBC provider,
            its native provider and libmariadb (stored and unbuffered results); held memory
            against libmariadb's stored result
  callgrind instruction counts under valgrind (see --callgrind)

Options:
  --rows N              rows of the table (1000000)
  --rounds N            measured rounds (5)
  --warmup N            rounds run first and not counted (1)
  --queries N           small queries per round (100000)
  --calls N             calls per round in the call workload (2000000)
  --memory-rounds N     fresh children per memory figure, median taken (1)
  --only LIST           comma-separated workloads (default: walk,small,call,query,memory,threads,
                        processes, and pg with --pg)
  --library PATH        the library to load (default: libtessorin.so beside this program)
  --pg ODBC-STRING      PostgreSQL through ODBC, e.g.
                        'Driver={PostgreSQL Unicode};Server=HOST;Port=5432;Database=DB;UID=U;PWD=P'
  --pg-from-env NAME    the same, read from environment variable NAME (keeps the password out of ps)
  --pq CONNINFO         libpq's conninfo for the same server (default: derived from the ODBC string)
  --pg-native STRING    the native provider's string (default: Provider=PostgreSQL and the ODBC
                        string's keys less Driver); its row says "not available" while it fails
  --pg-rows N           rows of the PostgreSQL table (--rows)
  --mariadb ODBC-STRING MariaDB through ODBC, e.g.
                        'Driver={MariaDB Unicode};Server=HOST;Port=3306;Database=DB;UID=U;PWD=P'
  --mariadb-from-env NAME the same, read from environment variable NAME
  --mariadb-rows N      rows of the MariaDB table (--rows)
  --python PATH         the interpreter for pyodbc_walk.py (/usr/bin/python3, Debian's)
  --pyodbc-script PATH  the pyodbc walk (default: tools/bench/pyodbc_walk.py of the source tree)
  --no-pyodbc           leave pyodbc out
  --callgrind[=LIST]    also count instructions of LIST (walk,small,call,query and pg with --pg) by running
                        this program again under valgrind --tool=callgrind with small sizes
  --callgrind-rows N    rows walked under callgrind (20000)
  --callgrind-queries N small queries under callgrind (2000)
  --callgrind-calls N   calls under callgrind (100000)
  --same-user           measure as the user that runs the bench; by default root switches to an
                        unused uid after generating the database, and anyone else enters a user
                        namespace, so that no other process shares the library's per-user lock
  --keep                keep the temporary folder (its path is printed)
  -h, --help            print this help

Nothing here asserts a timing: numbers depend on the machine and its load.
)help";

constexpr const char *kConnectionVar = "TESSORIN_BENCH_CONNECTION";
constexpr const char *kQueryVar = "TESSORIN_BENCH_QUERY";
constexpr const char *kOdbcVar = "TESSORIN_BENCH_ODBC";
constexpr const char *kPqVar = "TESSORIN_BENCH_PQ";
constexpr const char *kMariaDbVar = "TESSORIN_BENCH_MARIADB";

struct Options {
    std::int64_t rows = 1000000;
    int rounds = 5;
    int warmup = 1;
    int queries = 100000;
    int calls = 2000000;
    int memoryRounds = 1;
    std::set<std::string> only = {"walk",    "small",     "call", "query",  "memory",
                                  "threads", "processes", "pg",   "mariadb"};
    std::string library;
    std::string mariadb;
    std::int64_t mariadbRows = -1;
    std::string pg;
    std::string pq;
    std::string pgNative;
    std::int64_t pgRows = -1;
    // Debian's interpreter, where python3-pyodbc goes; a python3 earlier on PATH may not see it.
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string pyodbcScript = TESSORIN_BENCH_PYODBC_SCRIPT;
    bool pyodbc = true;
    std::set<std::string> callgrind = {"walk", "small", "call", "query", "pg"};
    std::int64_t callgrindRows = 20000;
    int callgrindQueries = 2000;
    int callgrindCalls = 100000;
    bool keep = false;
    bool sameUser = false;
    // A child's part: what it is to do, and the parent's database and table.
    std::string child;
    std::string db;
    std::string table;

    bool Wants(const char *workload) const { return only.count(workload) > 0; }
};

[[noreturn]] void Usage(const std::string &message) {
    std::fprintf(stderr, "tessorin-bench: %s (see --help)\n", message.c_str());
    std::exit(2);
}

std::int64_t Count(const std::string &option, const std::string &value, std::int64_t least) {
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end || errno || n < least || n > 2000000000)
        Usage(option + " wants a whole number from " + std::to_string(least) + ", not \"" + value + "\"");
    return n;
}

std::set<std::string> List(const std::string &option, const std::string &value,
                           const std::set<std::string> &known) {
    std::set<std::string> names;
    std::stringstream in(value);
    std::string name;
    while (std::getline(in, name, ',')) {
        if (name.empty()) continue;
        if (!known.count(name)) Usage(option + ": unknown workload \"" + name + "\"");
        names.insert(name);
    }
    return names;
}

Options Parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i], value;
        bool inline_value = false;
        if (const std::size_t equals = option.find('=');
            option.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.erase(equals);
            inline_value = true;
        }
        auto next = [&]() -> std::string {
            if (inline_value) return value;
            if (i + 1 >= argc) Usage(option + " wants a value");
            return argv[++i];
        };
        if (option == "-h" || option == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (option == "--rows") {
            o.rows = Count(option, next(), 1);
        } else if (option == "--rounds") {
            o.rounds = static_cast<int>(Count(option, next(), 1));
        } else if (option == "--warmup") {
            o.warmup = static_cast<int>(Count(option, next(), 0));
        } else if (option == "--queries") {
            o.queries = static_cast<int>(Count(option, next(), 1));
        } else if (option == "--calls") {
            o.calls = static_cast<int>(Count(option, next(), 1));
        } else if (option == "--memory-rounds") {
            o.memoryRounds = static_cast<int>(Count(option, next(), 1));
        } else if (option == "--only") {
            o.only = List(option, next(),
                          {"walk", "small", "call", "query", "memory", "threads", "processes", "pg",
                           "mariadb", "callgrind"});
        } else if (option == "--library") {
            o.library = next();
        } else if (option == "--pg") {
            o.pg = next();
        } else if (option == "--pg-from-env") {
            const std::string name = next();
            const char *text = std::getenv(name.c_str());
            if (!text || !*text) Usage("--pg-from-env: " + name + " is not set");
            o.pg = text;
        } else if (option == "--pq") {
            o.pq = next();
        } else if (option == "--mariadb") {
            o.mariadb = next();
        } else if (option == "--mariadb-from-env") {
            const std::string name = next();
            const char *text = std::getenv(name.c_str());
            if (!text || !*text) Usage("--mariadb-from-env: " + name + " is not set");
            o.mariadb = text;
        } else if (option == "--mariadb-rows") {
            o.mariadbRows = Count(option, next(), 1);
        } else if (option == "--pg-native") {
            o.pgNative = next();
        } else if (option == "--pg-rows") {
            o.pgRows = Count(option, next(), 1);
        } else if (option == "--python") {
            o.python = next();
        } else if (option == "--pyodbc-script") {
            o.pyodbcScript = next();
        } else if (option == "--no-pyodbc") {
            o.pyodbc = false;
        } else if (option == "--callgrind") {
            if (inline_value) o.callgrind = List(option, value, {"walk", "small", "call", "query", "pg"});
            o.only.insert("callgrind");
        } else if (option == "--callgrind-rows") {
            o.callgrindRows = Count(option, next(), 1);
        } else if (option == "--callgrind-queries") {
            o.callgrindQueries = static_cast<int>(Count(option, next(), 1));
        } else if (option == "--callgrind-calls") {
            o.callgrindCalls = static_cast<int>(Count(option, next(), 1));
        } else if (option == "--keep") {
            o.keep = true;
        } else if (option == "--same-user") {
            o.sameUser = true;
        } else if (option == "--child") {
            o.child = next();
        } else if (option == "--db") {
            o.db = next();
        } else if (option == "--table") {
            o.table = next();
        } else {
            Usage("unknown option " + option);
        }
    }
    if (o.library.empty()) o.library = LibraryBesideProgram();
    if (o.pgRows < 0) o.pgRows = o.rows;
    if (o.mariadbRows < 0) o.mariadbRows = o.rows;
    if (o.mariadb.empty()) o.only.erase("mariadb");
    if (o.pg.empty()) {
        o.only.erase("pg");
        o.callgrind.erase("pg");
    }
    return o;
}

// ---- Formatting ----

std::string Grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string Number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    const std::size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : s.substr(dot);
    if (whole.empty() || whole[0] == '-') return s;
    return Grouped(std::strtoull(whole.c_str(), nullptr, 10)) + fraction;
}

// Three significant digits or so, whatever the size.
std::string Ratio(double library, double alternative) {
    if (alternative <= 0) return "—";
    const double r = library / alternative;
    return Number(r, r >= 100 ? 0 : r >= 10 ? 1 : 2);
}

std::string Ms(double seconds) {
    return Number(seconds * 1e3, 1) + " ms";
}
std::string MiB(double bytes) {
    return Number(bytes / (1024.0 * 1024.0), 1) + " MiB";
}

struct Row {
    std::string workload, library, alternative, ratio;
};

// The rounds' range and the first run of each variant, for a note under the table.
std::string Spread(const Measured &measured, const std::vector<Variant> &variants) {
    std::string out;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        out += (i ? "; " : "") + variants[i].name + " " + Number(measured.low[i] * 1e3, 0) + "–" +
               Number(measured.high[i] * 1e3, 0) + " ms over the rounds, " +
               Number(measured.first[i] * 1e3, 0) + " ms the first time";
    }
    return out;
}

void PrintTable(const std::string &heading, const std::vector<Row> &rows) {
    if (rows.empty()) return;
    std::printf("%s\n\n", heading.c_str());
    std::printf("| workload | library | alternative | library / alternative |\n");
    std::printf("|---|---:|---:|---:|\n");
    for (const Row &row : rows)
        std::printf("| %s | %s | %s | %s |\n", row.workload.c_str(), row.library.c_str(),
                    row.alternative.c_str(), row.ratio.c_str());
    std::printf("\n");
}

std::string Compiler() {
#if defined(__clang__)
    return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
    return std::string("GCC ") + __VERSION__;
#else
    return "an unknown compiler";
#endif
}

// ---- Children ----

HeldMemory ParseHeldMemory(const std::string &text) {
    std::istringstream in(text);
    HeldMemory memory;
    if (!(in >> memory.peakGrowthKb >> memory.residentGrowthKb >> memory.textBytes >> memory.rows))
        Fail("a memory child said nothing that reads as a result");
    return memory;
}

void PrintHeldMemory(const HeldMemory &memory) {
    std::printf("%ld %ld %llu %llu\n", memory.peakGrowthKb, memory.residentGrowthKb,
                static_cast<unsigned long long>(memory.textBytes),
                static_cast<unsigned long long>(memory.rows));
}

// A fresh process for each figure: a peak never falls, so one left by earlier work would hide this one.
HeldMemory MemoryInChild(const Options &o, const std::string &kind, const std::string &connection,
                         const std::string &query) {
    setenv(kConnectionVar, connection.c_str(), 1);
    setenv(kQueryVar, query.c_str(), 1);
    std::vector<HeldMemory> runs;
    std::vector<double> peaks;
    for (int i = 0; i < o.memoryRounds; ++i) {
        runs.push_back(ParseHeldMemory(RunChild({SelfPath(), "--child", kind, "--library", o.library})));
        peaks.push_back(static_cast<double>(runs.back().peakGrowthKb));
        Say(kind + ": peak +" + std::to_string(runs.back().peakGrowthKb) + " kB, resident +" +
            std::to_string(runs.back().residentGrowthKb) + " kB, " + std::to_string(runs.back().rows) +
            " rows");
    }
    HeldMemory median = runs.front();
    median.peakGrowthKb = static_cast<long>(Median(peaks));
    unsetenv(kConnectionVar);
    return median;
}

std::string Required(const char *name) {
    const char *value = std::getenv(name);
    if (!value) Fail(std::string(name) + " is not set");
    return value;
}

int RunCallgrindChild(const Options &o, const HostLibrary &api);
int RunWalkChild(const Options &o);

int RunChildPart(const Options &o) {
    if (o.child == "memory-library") {
        PrintHeldMemory(LibraryHeldMemory(LoadLibrary(o.library), Required(kConnectionVar),
                                          Required(kQueryVar), kTableFields));
        return 0;
    }
    if (o.child == "memory-libpq") {
        PrintHeldMemory(LibpqHeldMemory(Required(kPqVar), Required(kQueryVar)));
        return 0;
    }
    if (o.child == "memory-libmariadb") {
        PrintHeldMemory(
            LibmariadbHeldMemory(MariaDbServerFromOdbc(Required(kMariaDbVar)), Required(kQueryVar)));
        return 0;
    }
    if (o.child == "callgrind") return RunCallgrindChild(o, LoadLibrary(o.library));
    if (o.child == "walk") return RunWalkChild(o);
    Usage("unknown child part " + o.child);
}

std::string SqliteConnection(const std::string &db) {
    return "Provider=SQLite;Data Source=\"" + db + "\";Mode=ReadOnly";
}

std::uint64_t Expect(const WalkCount &count, std::uint64_t rows, const char *who) {
    if (count.rows != rows)
        Fail(std::string(who) + " walked " + std::to_string(count.rows) + " rows, not " +
             std::to_string(rows));
    return count.units;
}

// The table's columns, by what a host reads from them.
struct FieldKind {
    const char *name;
    std::int32_t index;
};
constexpr FieldKind kFieldKinds[] = {{"int", 0}, {"real", 1}, {"text(30)", 2}, {"datetime", 3}, {"int64", 4}};

// Texts of the key query for `count` keys spread over the table, starting at the `first`th: every
// text differs from the others and from those of other rounds while first + count stays within rows
// (7919 being prime, the stride visits every key once unless rows is a multiple of it).
template <class Text>
std::vector<Text> KeyQueryTexts(std::int64_t first, int count, std::int64_t rows) {
    std::vector<Text> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (int q = 0; q < count; ++q) {
        const std::string text = KeyQuery(1 + ((first + q) * 7919) % rows);
        if constexpr (std::is_same_v<Text, std::string>) {
            texts.push_back(text);
        } else {
            texts.push_back(FromUtf8(text));
        }
    }
    return texts;
}

std::int64_t CachedKey(std::int64_t rows) {
    return rows / 2 + 1;
}

// A child of the processes workload: loads the library, waits to be let go, walks the whole table.
int RunWalkChild(const Options &o) {
    const HostLibrary &api = LoadLibrary(o.library);
    SignalReadyAndWait();
    const WalkCount count = LibraryWalk(api, SqliteConnection(o.db), "select * from t", kTableFields);
    std::printf("%llu\n", static_cast<unsigned long long>(count.rows));
    return 0;
}

int RunCallgrindChild(const Options &o, const HostLibrary &api) {
    const std::string sqlite = SqliteConnection(o.db);
    const auto rows = static_cast<std::uint64_t>(o.callgrindRows);
    const std::string query = "select * from t limit " + std::to_string(rows);
    if (o.callgrind.count("walk")) {
        CallgrindSection("walk-library", [&] {
            Sink(Expect(LibraryWalk(api, sqlite, query, kTableFields), rows, "library"));
        });
        CallgrindSection("walk-text16", [&] { Sink(Expect(SqliteText16Walk(o.db, query), rows, "text16")); });
        CallgrindSection("walk-engine", [&] { Sink(Expect(SqliteEngineWalk(o.db, query), rows, "engine")); });
    }
    if (o.callgrind.count("small")) {
        CallgrindSection("small-library", [&] { LibrarySmallQueries(api, sqlite, o.callgrindQueries); });
        CallgrindSection("small-raw", [&] { SqliteSmallQueries(o.db, o.callgrindQueries); });
        CallgrindSection("small-reused", [&] { SqliteSmallQueriesReused(o.db, o.callgrindQueries); });
    }
    if (o.callgrind.count("call")) {
        const HeldCursor held = LibraryOpenFirstRow(api, sqlite, "select * from t limit 1");
        for (const FieldKind &kind : kFieldKinds) {
            CallgrindSection((std::string("call-field-") + kind.name).c_str(),
                             [&] { LibraryFieldCalls(api, held.cursor, kind.index, o.callgrindCalls); });
        }
        CallgrindSection("call-baseline", [&] { LibraryBaselineCalls(api, held.cursor, o.callgrindCalls); });
        LibraryRelease(api, held);
    }
    if (o.callgrind.count("query")) {
        const int n = o.callgrindQueries;
        const std::vector<std::u16string> cached = {FromUtf8(KeyQuery(CachedKey(o.rows)))};
        CallgrindSection("query-cached-library",
                         [&] { LibraryQueries(api, sqlite, cached, n, kTableFields); });
        CallgrindSection("query-cached-c", [&] { SqliteKeyQueriesReused(o.db, CachedKey(o.rows), n); });
        // The counted run must not find the warm-up's texts in the library's statement cache.
        const std::vector<std::u16string> library_texts[] = {KeyQueryTexts<std::u16string>(0, n, o.rows),
                                                             KeyQueryTexts<std::u16string>(n, n, o.rows)};
        const std::vector<std::string> c_texts[] = {KeyQueryTexts<std::string>(0, n, o.rows),
                                                    KeyQueryTexts<std::string>(n, n, o.rows)};
        int library_run = 0, c_run = 0;
        CallgrindSection("query-new-library",
                         [&] { LibraryQueries(api, sqlite, library_texts[library_run++], n, kTableFields); });
        CallgrindSection("query-new-c", [&] { SqliteKeyQueriesPrepared(o.db, c_texts[c_run++]); });
    }
    if (o.callgrind.count("pg") && !o.table.empty()) {
        const std::string pg_query = "select * from " + o.table + " limit " + std::to_string(rows);
        CallgrindSection("pg-library", [&] {
            Sink(Expect(LibraryWalk(api, Required(kOdbcVar), pg_query, kTableFields), rows,
                        "library over ODBC"));
        });
        CallgrindSection("pg-libpq",
                         [&] { Sink(Expect(LibpqWalk(Required(kPqVar), pg_query), rows, "libpq")); });
    }
    return 0;
}

// ---- The parent ----

struct Report {
    std::vector<Row> timings;
    std::vector<Row> instructions;
    std::vector<std::string> notes;
    // What the goals table is made of, by name: seconds, or instructions per row, query or call.
    std::map<std::string, double> figures;
    int usableCpus = 0;
};

void SqliteWorkloads(const Options &o, const HostLibrary &api, const std::string &db, Report &report) {
    const std::string sqlite = SqliteConnection(db);
    const auto rows = static_cast<std::uint64_t>(o.rows);
    const std::string table = Grouped(rows) + " rows × 5 fields";

    if (o.Wants("walk")) {
        const std::string query = "select * from t";
        const std::vector<Variant> variants = {
            {"library",
             [&] {
                 return Timed(
                     [&] { return Expect(LibraryWalk(api, sqlite, query, kTableFields), rows, "library"); });
             }},
            {"text16",
             [&] { return Timed([&] { return Expect(SqliteText16Walk(db, query), rows, "text16"); }); }},
            {"engine",
             [&] { return Timed([&] { return Expect(SqliteEngineWalk(db, query), rows, "engine"); }); }},
        };
        const Measured measured = Interleaved("SQLite walk", variants, o.rounds, o.warmup);
        const auto &m = measured.median;
        report.notes.push_back("SQLite walk: " + Spread(measured, variants) + ".");
        report.timings.push_back(
            {"SQLite walk, " + table + " as UTF-16 text (connect, open, fetch, read + copy, close)", Ms(m[0]),
             Ms(m[1]) + " (C API: `sqlite3_column_text16` + copy)", Ratio(m[0], m[1])});
        report.timings.push_back({"SQLite walk, the same", Ms(m[0]),
                                  Ms(m[2]) + " (engine alone: `sqlite3_step`, typed values, no text)",
                                  Ratio(m[0], m[2])});
    }

    if (o.Wants("small")) {
        const std::vector<Variant> variants = {
            {"library", [&] { return LibrarySmallQueries(api, sqlite, o.queries); }},
            {"prepare", [&] { return SqliteSmallQueries(db, o.queries); }},
            {"reuse", [&] { return SqliteSmallQueriesReused(db, o.queries); }},
        };
        const Measured measured = Interleaved("small query", variants, o.rounds, o.warmup);
        const auto &m = measured.median;
        auto us = [&](double seconds) { return Number(seconds / o.queries * 1e6, 2) + " µs"; };
        report.timings.push_back(
            {"small query `select 1, 'x'` ×" + Grouped(static_cast<std::uint64_t>(o.queries)) +
                 " (open, fetch, 2 fields, close), per query",
             us(m[0]), us(m[1]) + " (C API: prepare_v2, step, text16 ×2, finalize)", Ratio(m[0], m[1])});
        report.timings.push_back({"small query, the same", us(m[0]),
                                  us(m[2]) + " (C API: one statement, reset + step, text16 ×2)",
                                  Ratio(m[0], m[2])});
    }

    if (o.Wants("call")) {
        const HeldCursor held = LibraryOpenFirstRow(api, sqlite, "select * from t limit 1");
        std::vector<Variant> variants;
        for (const FieldKind &kind : kFieldKinds) {
            variants.push_back(
                {kind.name, [&, kind] { return LibraryFieldCalls(api, held.cursor, kind.index, o.calls); }});
        }
        variants.push_back({"baseline", [&] { return LibraryBaselineCalls(api, held.cursor, o.calls); }});
        const Measured measured = Interleaved("single call", variants, o.rounds, o.warmup);
        const auto &m = measured.median;
        LibraryRelease(api, held);
        const double baseline = m.back();
        auto ns = [&](double seconds) { return Number(seconds / o.calls * 1e9, 1) + " ns"; };
        for (std::size_t i = 0; i < std::size(kFieldKinds); ++i) {
            const std::string name = kFieldKinds[i].name;
            report.figures["field.ns." + name] = m[i] / o.calls * 1e9;
            report.timings.push_back(
                {"one `cAdoDBGetRowField` on " + std::string(name[0] == 'i' ? "an " : "a ") + name +
                     " field, per call (×" + Grouped(static_cast<std::uint64_t>(o.calls)) + ")",
                 ns(m[i]), ns(baseline) + " (`cGetCursorErrorNumber` on the same cursor)",
                 Ratio(m[i], baseline)});
        }
        report.figures["field.ns.baseline"] = baseline / o.calls * 1e9;
    }

    if (o.Wants("query")) {
        const std::vector<std::u16string> cached = {FromUtf8(KeyQuery(CachedKey(o.rows)))};
        // Each round's new texts are new to the library too: rounds take turns along the keys.
        std::int64_t library_first = 0, c_first = 0;
        const std::vector<Variant> variants = {
            {"library-cached", [&] { return LibraryQueries(api, sqlite, cached, o.queries, kTableFields); }},
            {"reused", [&] { return SqliteKeyQueriesReused(db, CachedKey(o.rows), o.queries); }},
            {"library-new",
             [&] {
                 const auto texts = KeyQueryTexts<std::u16string>(library_first, o.queries, o.rows);
                 library_first += o.queries;
                 return LibraryQueries(api, sqlite, texts, o.queries, kTableFields);
             }},
            {"prepare",
             [&] {
                 const auto texts = KeyQueryTexts<std::string>(c_first, o.queries, o.rows);
                 c_first += o.queries;
                 return SqliteKeyQueriesPrepared(db, texts);
             }},
        };
        const Measured measured = Interleaved("key query", variants, o.rounds, o.warmup);
        const auto &m = measured.median;
        auto us = [&](double seconds) { return Number(seconds / o.queries * 1e6, 2) + " µs"; };
        const char *names[] = {"query.cached.us.library", "query.cached.us.c", "query.new.us.library",
                               "query.new.us.c"};
        for (int i = 0; i < 4; ++i) report.figures[names[i]] = m[i] / o.queries * 1e6;
        report.timings.push_back(
            {"small query `" + KeyQuery(CachedKey(o.rows)) + "` (indexed) ×" +
                 Grouped(static_cast<std::uint64_t>(o.queries)) +
                 ", the same text each time (open, fetch, 5 fields, close), per query",
             us(m[0]), us(m[1]) + " (C API: one statement `… WHERE i = ?`, bind, step, text16 ×5, reset)",
             Ratio(m[0], m[1])});
        report.timings.push_back({"small query on the index, a new K (so a new text) each time, per query",
                                  us(m[2]), us(m[3]) + " (C API: prepare_v2, step, text16 ×5, finalize)",
                                  Ratio(m[2], m[3])});
        if (static_cast<std::int64_t>(o.rounds + o.warmup) * o.queries > o.rows)
            report.notes.push_back(
                "Key query, new text: more queries than rows, so later rounds repeat "
                "earlier rounds' texts.");
    }

    if (o.Wants("threads")) {
        const std::string query = "select * from t";
        for (const int n : {2, 8}) {
            const std::string label = std::to_string(n) + " threads";
            if (n == 8 && n > report.usableCpus) {
                report.timings.push_back(
                    {label + ", each connecting and walking its own cursor of " + table,
                     "not measured: " + std::to_string(report.usableCpus) + " CPUs usable", "—", "—"});
                continue;
            }
            auto library = [&](int) {
                return Expect(LibraryWalk(api, sqlite, query, kTableFields), rows, "library");
            };
            auto c_api = [&](int) { return Expect(SqliteText16Walk(db, query), rows, "text16"); };
            auto in_turn = [n](auto &walk) {
                return Timed([&] {
                    std::uint64_t units = 0;
                    for (int i = 0; i < n; ++i) units += walk(i);
                    return units;
                });
            };
            const std::vector<Variant> variants = {
                {"library-at-once", [&] { return ThreadsAtOnce(n, library); }},
                {"library-in-turn", [&] { return in_turn(library); }},
                {"c-at-once", [&] { return ThreadsAtOnce(n, c_api); }},
                {"c-in-turn", [&] { return in_turn(c_api); }},
            };
            const Measured measured = Interleaved(label, variants, o.rounds, o.warmup);
            const auto &m = measured.median;
            const std::string key = "threads." + std::to_string(n) + ".";
            report.figures[key + "library.once"] = m[0];
            report.figures[key + "library.turn"] = m[1];
            report.figures[key + "c.once"] = m[2];
            report.figures[key + "c.turn"] = m[3];
            report.timings.push_back(
                {label + ", each connecting and walking its own cursor of " + table + ", at once", Ms(m[0]),
                 Ms(m[1]) + " (the same walks in turn, one thread)", Ratio(m[0], m[1])});
            report.timings.push_back({label + ", the same with the C API (`sqlite3_column_text16` + copy, a "
                                              "connection each), at once",
                                      Ms(m[2]), Ms(m[3]) + " (in turn)", Ratio(m[2], m[3])});
            report.notes.push_back(label + ": " + Spread(measured, variants) + ".");
        }
    }

    if (o.Wants("processes")) {
        const std::vector<std::string> argv = {SelfPath(), "--child", "walk", "--library",
                                               o.library,  "--db",    db};
        auto finish = [&](ReadyChild &child) {
            const std::string said = FinishChild(child);
            if (std::strtoull(said.c_str(), nullptr, 10) != rows)
                Fail("a walking child walked " + said + " rows, not " + std::to_string(rows));
        };
        auto at_once = [&](int n) {
            std::vector<ReadyChild> children;
            for (int i = 0; i < n; ++i) children.push_back(StartReadyChild(argv));
            for (const ReadyChild &child : children) AwaitReady(child);
            const auto start = std::chrono::steady_clock::now();
            for (ReadyChild &child : children) Release(child);
            for (ReadyChild &child : children) finish(child);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        auto in_turn = [&](int n) {
            double seconds = 0;
            for (int i = 0; i < n; ++i) {
                ReadyChild child = StartReadyChild(argv);
                AwaitReady(child);
                const auto start = std::chrono::steady_clock::now();
                Release(child);
                finish(child);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            return seconds;
        };
        const std::vector<Variant> variants = {
            {"2-at-once", [&] { return at_once(2); }},
            {"2-in-turn", [&] { return in_turn(2); }},
            {"4-at-once", [&] { return at_once(4); }},
            {"4-in-turn", [&] { return in_turn(4); }},
        };
        const Measured measured = Interleaved("processes", variants, o.rounds, o.warmup);
        const auto &m = measured.median;
        for (int i = 0; i < 2; ++i) {
            const std::string n = i ? "4" : "2";
            report.figures["processes." + n + ".once"] = m[2 * i];
            report.figures["processes." + n + ".turn"] = m[2 * i + 1];
            report.timings.push_back(
                {n +
                     " processes of one user, each loading the library and walking its own "
                     "cursor of " +
                     table +
                     ", at once (from their release to the last "
                     "one's end)",
                 Ms(m[2 * i]), Ms(m[2 * i + 1]) + " (the same walks in turn)",
                 Ratio(m[2 * i], m[2 * i + 1])});
        }
        report.notes.push_back("Processes: " + Spread(measured, variants) + ".");
        if (report.usableCpus < 4)
            report.notes.push_back("Processes: only " + std::to_string(report.usableCpus) +
                                   " CPUs usable, so 4 at once also share CPUs.");
    }

    if (o.Wants("memory")) {
        const HeldMemory held = MemoryInChild(o, "memory-library", sqlite, "select * from t");
        if (held.rows != rows) Fail("the memory child walked " + std::to_string(held.rows) + " rows");
        const double peak = static_cast<double>(held.peakGrowthKb) * 1024;
        report.timings.push_back({"peak RSS growth, SQLite cursor of " + table + " held (open to first row)",
                                  MiB(peak),
                                  MiB(static_cast<double>(held.textBytes)) + " (UTF-16 of its rendered text)",
                                  Ratio(peak, static_cast<double>(held.textBytes))});
        report.notes.push_back("SQLite cursor held: resident set +" + MiB(held.residentGrowthKb * 1024.0) +
                               " after the open (peak +" + MiB(peak) + ").");
    }
}

struct PgSetup {
    std::string odbc, conninfo, table, native, nativeError, pyodbcVersion;
};

PgSetup PreparePg(const Options &o, const HostLibrary &api) {
    PgSetup pg;
    if (!HaveLibpq())
        Fail("--pg needs libpq: this program was built without it (install libpq-dev, rebuild)");
    pg.odbc = o.pg;
    pg.conninfo = o.pq.empty() ? ConninfoFromOdbc(o.pg) : o.pq;
    pg.table = "tessorin_bench_" + std::to_string(getpid());
    setenv(kOdbcVar, pg.odbc.c_str(), 1);
    setenv(kPqVar, pg.conninfo.c_str(), 1);
    Say("creating " + pg.table + " of " + Grouped(static_cast<std::uint64_t>(o.pgRows)) +
        " rows in PostgreSQL");
    const double seconds = Timed([&] {
        PgCreateTable(pg.conninfo, pg.table, o.pgRows);
        return std::uint64_t{0};
    });
    Say("created in " + Number(seconds, 1) + " s");
    AtCleanup([conninfo = pg.conninfo, table = pg.table] { PgDropTable(conninfo, table); });

    pg.native = o.pgNative.empty() ? NativeFromOdbc(o.pg) : o.pgNative;
    const std::u16string native = FromUtf8(pg.native);
    if (const std::int32_t db = api.connect(native.c_str()); db >= 0) {
        api.disconnect(db);
    } else {
        pg.nativeError = ToUtf8(api.connection_error_text(-1));
    }
    if (o.pyodbc) pg.pyodbcVersion = PyodbcVersion(o.python, o.pyodbcScript);
    return pg;
}

void PgWorkloads(const Options &o, const HostLibrary &api, const PgSetup &pg, Report &report) {
    const auto rows = static_cast<std::uint64_t>(o.pgRows);
    const std::string query = "select * from " + pg.table;
    const std::string table = Grouped(rows) + " rows × 5 fields";
    const bool have_native = pg.nativeError.empty();
    const bool have_pyodbc = !pg.pyodbcVersion.empty();

    std::vector<Variant> variants = {
        {"library-odbc",
         [&] {
             return Timed([&] {
                 return Expect(LibraryWalk(api, pg.odbc, query, kTableFields), rows, "library over ODBC");
             });
         }},
        {"libpq",
         [&] { return Timed([&] { return Expect(LibpqWalk(pg.conninfo, query), rows, "libpq"); }); }},
    };
    if (have_pyodbc) {
        variants.push_back({"pyodbc", [&] {
                                const PyodbcRun run = PyodbcWalk(o.python, o.pyodbcScript, pg.table);
                                if (run.rows != rows)
                                    Fail("pyodbc walked " + std::to_string(run.rows) + " rows");
                                return run.seconds;
                            }});
    }
    if (have_native) {
        variants.push_back({"library-native", [&] {
                                return Timed([&] {
                                    return Expect(LibraryWalk(api, pg.native, query, kTableFields), rows,
                                                  "native provider");
                                });
                            }});
    }
    const Measured measured = Interleaved("PostgreSQL walk", variants, o.rounds, o.warmup);
    const auto &m = measured.median;
    report.notes.push_back("PostgreSQL walk: " + Spread(measured, variants) + ".");
    const std::string walk = "PostgreSQL walk, " + table + " as text (connect, query, every field, close)";
    report.timings.push_back({walk + ", library's ODBC provider", Ms(m[0]),
                              Ms(m[1]) + " (libpq: `PQexec` + `PQgetvalue` + copy, UTF-8)",
                              Ratio(m[0], m[1])});
    if (have_pyodbc) {
        report.timings.push_back({"PostgreSQL walk, the same", Ms(m[0]),
                                  Ms(m[2]) + " (pyodbc " + pg.pyodbcVersion +
                                      ", same driver, `str()` of each value, timed inside the script)",
                                  Ratio(m[0], m[2])});
    } else {
        report.timings.push_back({"PostgreSQL walk, the same", Ms(m[0]),
                                  "not run (pyodbc missing for " + o.python + ": Debian's python3-pyodbc)",
                                  "—"});
    }
    if (have_native) {
        const double native = m.back();
        report.timings.push_back({"PostgreSQL walk, the same, native provider (`Provider=PostgreSQL`)",
                                  Ms(native), Ms(m[1]) + " (libpq)", Ratio(native, m[1])});
    } else {
        report.timings.push_back({"PostgreSQL walk, the same, native provider (`Provider=PostgreSQL`)",
                                  "not available: " + pg.nativeError, Ms(m[1]) + " (libpq)", "—"});
    }

    const HeldMemory library = MemoryInChild(o, "memory-library", pg.odbc, query);
    const HeldMemory libpq = MemoryInChild(o, "memory-libpq", pg.odbc, query);
    const double library_peak = static_cast<double>(library.peakGrowthKb) * 1024;
    const double libpq_peak = static_cast<double>(libpq.peakGrowthKb) * 1024;
    report.timings.push_back(
        {"peak RSS growth, PostgreSQL cursor of " + table + " held, library's ODBC provider",
         MiB(library_peak), MiB(libpq_peak) + " (libpq: `PQexec` result)", Ratio(library_peak, libpq_peak)});
    report.timings.push_back({"peak RSS growth, the same cursor", MiB(library_peak),
                              MiB(static_cast<double>(library.textBytes)) + " (UTF-16 of its rendered text)",
                              Ratio(library_peak, static_cast<double>(library.textBytes))});
    if (have_native) {
        const HeldMemory native = MemoryInChild(o, "memory-library", pg.native, query);
        const double native_peak = static_cast<double>(native.peakGrowthKb) * 1024;
        report.timings.push_back({"peak RSS growth, the same cursor, native provider", MiB(native_peak),
                                  MiB(libpq_peak) + " (libpq: `PQexec` result)",
                                  Ratio(native_peak, libpq_peak)});
    }
}

struct MariaDbSetup {
    std::string odbc, native, nativeError, table;
    MariaDbServer server;
};

MariaDbSetup PrepareMariaDb(const Options &o, const HostLibrary &api) {
    MariaDbSetup my;
    if (!HaveLibmariadb())
        Fail(
            "--mariadb needs libmariadb: this program was built without it (install libmariadb-dev, "
            "rebuild)");
    my.odbc = o.mariadb;
    my.server = MariaDbServerFromOdbc(o.mariadb);
    my.table = "tessorin_bench_" + std::to_string(getpid());
    setenv(kMariaDbVar, my.odbc.c_str(), 1);
    Say("creating MariaDB " + my.table + " of " + Grouped(static_cast<std::uint64_t>(o.mariadbRows)) +
        " rows");
    const double seconds = Timed([&] {
        MyCreateTable(my.server, my.table, o.mariadbRows);
        return std::uint64_t{0};
    });
    Say("created in " + Number(seconds, 1) + " s");
    AtCleanup([server = my.server, table = my.table] { MyDropTable(server, table); });
    my.native = MariaDbNativeFromOdbc(o.mariadb);
    const std::u16string native = FromUtf8(my.native);
    if (const std::int32_t db = api.connect(native.c_str()); db >= 0) {
        api.disconnect(db);
    } else {
        my.nativeError = ToUtf8(api.connection_error_text(-1));
    }
    return my;
}

void MariaDbWorkloads(const Options &o, const HostLibrary &api, const MariaDbSetup &my, Report &report) {
    const auto rows = static_cast<std::uint64_t>(o.mariadbRows);
    const std::string query = "select * from " + my.table;
    const std::string table = Grouped(rows) + " rows × 5 fields";
    const bool have_native = my.nativeError.empty();

    std::vector<Variant> variants = {
        {"libmariadb-stored",
         [&] {
             return Timed(
                 [&] { return Expect(LibmariadbWalk(my.server, query, true), rows, "libmariadb stored"); });
         }},
        {"libmariadb-unbuffered",
         [&] {
             return Timed([&] {
                 return Expect(LibmariadbWalk(my.server, query, false), rows, "libmariadb unbuffered");
             });
         }},
        {"library-odbc",
         [&] {
             return Timed([&] {
                 return Expect(LibraryWalk(api, my.odbc, query, kTableFields), rows, "library over ODBC");
             });
         }},
    };
    if (have_native) {
        variants.push_back({"library-native", [&] {
                                return Timed([&] {
                                    return Expect(LibraryWalk(api, my.native, query, kTableFields), rows,
                                                  "native provider");
                                });
                            }});
    }
    const Measured measured = Interleaved("MariaDB walk", variants, o.rounds, o.warmup);
    const auto &m = measured.median;
    report.notes.push_back("MariaDB walk: " + Spread(measured, variants) + ".");
    const std::string walk = "MariaDB walk, " + table + " as text (connect, query, every field, close)";
    const std::string stored =
        Ms(m[0]) + " (libmariadb: `mysql_store_result` + `mysql_fetch_row` + copy, UTF-8)";
    if (have_native) {
        report.timings.push_back(
            {walk + ", native provider (`Provider=MariaDB`)", Ms(m[3]), stored, Ratio(m[3], m[0])});
        report.timings.push_back({"MariaDB walk, the same, native provider", Ms(m[3]),
                                  Ms(m[1]) + " (libmariadb: `mysql_use_result`, unbuffered)",
                                  Ratio(m[3], m[1])});
    } else {
        report.timings.push_back({walk + ", native provider (`Provider=MariaDB`)",
                                  "not available: " + my.nativeError, stored, "—"});
    }
    report.timings.push_back(
        {"MariaDB walk, the same, library's ODBC provider", Ms(m[2]), stored, Ratio(m[2], m[0])});

    setenv(kMariaDbVar, my.odbc.c_str(), 1);
    const HeldMemory libmariadb = MemoryInChild(o, "memory-libmariadb", my.odbc, query);
    const double stored_peak = static_cast<double>(libmariadb.peakGrowthKb) * 1024;
    const std::string stored_memory = MiB(stored_peak) + " (libmariadb: `mysql_store_result` result)";
    if (have_native) {
        const HeldMemory native = MemoryInChild(o, "memory-library", my.native, query);
        const double native_peak = static_cast<double>(native.peakGrowthKb) * 1024;
        report.timings.push_back({"peak RSS growth, MariaDB cursor of " + table + " held, native provider",
                                  MiB(native_peak), stored_memory, Ratio(native_peak, stored_peak)});
    }
    const HeldMemory library = MemoryInChild(o, "memory-library", my.odbc, query);
    const double library_peak = static_cast<double>(library.peakGrowthKb) * 1024;
    report.timings.push_back({"peak RSS growth, the same cursor, library's ODBC provider", MiB(library_peak),
                              stored_memory, Ratio(library_peak, stored_peak)});
}

void CallgrindWorkloads(const Options &o, const std::string &db, const std::string &pg_table,
                        Report &report) {
    if (!CallgrindBuiltIn())
        Fail("--callgrind: built without valgrind/callgrind.h (install valgrind, rebuild)");
    std::string list;
    for (const std::string &name : o.callgrind) list += (list.empty() ? "" : ",") + name;
    Say("counting instructions under callgrind: " + list);
    std::vector<std::string> child = {"--child",
                                      "callgrind",
                                      "--library",
                                      o.library,
                                      "--db",
                                      db,
                                      "--rows",
                                      std::to_string(o.rows),
                                      "--callgrind=" + list,
                                      "--callgrind-rows",
                                      std::to_string(o.callgrindRows),
                                      "--callgrind-queries",
                                      std::to_string(o.callgrindQueries),
                                      "--callgrind-calls",
                                      std::to_string(o.callgrindCalls)};
    if (!pg_table.empty()) {
        child.push_back("--table");
        child.push_back(pg_table);
        // The child's own parse would drop pg without a string; it reads the real one from the environment.
        child.push_back("--pg-from-env");
        child.push_back(kOdbcVar);
    }
    const auto counts = RunUnderCallgrind(child);
    auto per = [&](const char *name, double n) {
        const auto found = counts.find(name);
        if (found == counts.end()) Fail(std::string("callgrind has no dump named ") + name);
        return static_cast<double>(found->second) / n;
    };
    auto ir = [](double value) { return Number(value, value < 100 ? 1 : 0); };
    const auto rows = static_cast<double>(o.callgrindRows);
    const auto queries = static_cast<double>(o.callgrindQueries);
    const auto calls = static_cast<double>(o.callgrindCalls);
    if (o.callgrind.count("walk")) {
        const double lib = per("walk-library", rows);
        report.instructions.push_back(
            {"SQLite walk, per row of 5 fields (" + Grouped(o.callgrindRows) + " rows)", ir(lib),
             ir(per("walk-text16", rows)) + " (C API: `sqlite3_column_text16` + copy)",
             Ratio(lib, per("walk-text16", rows))});
        report.instructions.push_back({"SQLite walk, the same", ir(lib),
                                       ir(per("walk-engine", rows)) + " (engine alone, typed values)",
                                       Ratio(lib, per("walk-engine", rows))});
        report.figures["walk.ir.library"] = lib;
        report.figures["walk.ir.engine"] = per("walk-engine", rows);
    }
    if (o.callgrind.count("small")) {
        const double lib = per("small-library", queries);
        report.instructions.push_back(
            {"small query `select 1, 'x'`, per query (×" + Grouped(o.callgrindQueries) + ")", ir(lib),
             ir(per("small-raw", queries)) + " (C API: prepare_v2 … finalize)",
             Ratio(lib, per("small-raw", queries))});
        report.instructions.push_back({"small query, the same", ir(lib),
                                       ir(per("small-reused", queries)) + " (C API: reset + step)",
                                       Ratio(lib, per("small-reused", queries))});
    }
    if (o.callgrind.count("call")) {
        const double baseline = per("call-baseline", calls);
        report.figures["field.ir.baseline"] = baseline;
        for (const FieldKind &kind : kFieldKinds) {
            const std::string name = kind.name;
            const double lib = per(("call-field-" + name).c_str(), calls);
            report.figures["field.ir." + name] = lib;
            report.instructions.push_back(
                {"one `cAdoDBGetRowField` on " + std::string(name[0] == 'i' ? "an " : "a ") + name +
                     " field, per call (×" + Grouped(o.callgrindCalls) + ")",
                 ir(lib), ir(baseline) + " (`cGetCursorErrorNumber`)", Ratio(lib, baseline)});
        }
    }
    if (o.callgrind.count("query")) {
        const char *sections[] = {"query-cached-library", "query-cached-c", "query-new-library",
                                  "query-new-c"};
        const char *names[] = {"query.cached.ir.library", "query.cached.ir.c", "query.new.ir.library",
                               "query.new.ir.c"};
        double q[4];
        for (int i = 0; i < 4; ++i) report.figures[names[i]] = q[i] = per(sections[i], queries);
        report.instructions.push_back(
            {"small query on the index `… WHERE i = K`, the same text each time, per "
             "query (×" +
                 Grouped(o.callgrindQueries) + ")",
             ir(q[0]), ir(q[1]) + " (C API: one statement, bind, step, reset)", Ratio(q[0], q[1])});
        report.instructions.push_back({"small query on the index, a new K (so a new text) each time",
                                       ir(q[2]), ir(q[3]) + " (C API: prepare_v2 … finalize)",
                                       Ratio(q[2], q[3])});
    }
    if (o.callgrind.count("pg") && !pg_table.empty()) {
        const double lib = per("pg-library", rows);
        report.instructions.push_back({"PostgreSQL walk, per row, client side only (" +
                                           Grouped(o.callgrindRows) + " rows), library's ODBC provider",
                                       ir(lib), ir(per("pg-libpq", rows)) + " (libpq)",
                                       Ratio(lib, per("pg-libpq", rows))});
    }
}

// ---- Goals ----

struct GoalRow {
    std::string workload, library, alternative, ratio, goal;
};

// Each goal beside what was measured for it; "not run" where its workload was left out.
std::vector<GoalRow> Goals(const Report &report) {
    const auto &f = report.figures;
    auto have = [&](const std::string &key) { return f.count(key) > 0; };
    auto at = [&](const std::string &key) { return f.at(key); };
    auto ir = [](double value) { return Number(value, value < 100 ? 1 : 0); };
    std::vector<GoalRow> goals;

    if (have("walk.ir.library")) {
        goals.push_back({"SQLite walk vs the engine alone (instructions)",
                         ir(at("walk.ir.library")) + " per row", ir(at("walk.ir.engine")) + " per row",
                         Ratio(at("walk.ir.library"), at("walk.ir.engine")), "≤ 1.4×"});
    } else {
        goals.push_back(
            {"SQLite walk vs the engine alone (instructions)", "not run (--callgrind)", "—", "—", "≤ 1.4×"});
    }

    for (const FieldKind &kind : kFieldKinds) {
        const std::string name = kind.name;
        const std::string goal = name == "int" ? "≤ 150" : name == "real" ? "—" : "≤ 250";
        GoalRow row{name + " field read (instructions)", "not run (--callgrind)", "—", "—", goal};
        if (have("field.ir." + name)) {
            row.library = ir(at("field.ir." + name));
            row.alternative = ir(at("field.ir.baseline")) + " (`cGetCursorErrorNumber`)";
            row.ratio = Ratio(at("field.ir." + name), at("field.ir.baseline")) + " (instr.)";
        }
        if (have("field.ns." + name)) {
            const std::string ns = Number(at("field.ns." + name), 1) + " ns";
            const std::string base = Number(at("field.ns.baseline"), 1) + " ns";
            row.library = have("field.ir." + name) ? row.library + " · " + ns : ns;
            row.alternative = have("field.ir." + name) ? row.alternative + " · " + base : base;
            const std::string wall = Ratio(at("field.ns." + name), at("field.ns.baseline")) + " (wall)";
            row.ratio = have("field.ir." + name) ? row.ratio + " · " + wall : wall;
        }
        goals.push_back(row);
    }

    auto query = [&](const std::string &which, const std::string &label) {
        GoalRow row{label, "not run", "—", "—", "≤ 1.0×"};
        std::vector<std::string> libs, alts, ratios;
        if (have("query." + which + ".ir.library")) {
            const double lib = at("query." + which + ".ir.library"), alt = at("query." + which + ".ir.c");
            libs.push_back(ir(lib) + " instr.");
            alts.push_back(ir(alt) + " instr.");
            ratios.push_back(Ratio(lib, alt) + " (instr.)");
        }
        if (have("query." + which + ".us.library")) {
            const double lib = at("query." + which + ".us.library"), alt = at("query." + which + ".us.c");
            libs.push_back(Number(lib, 2) + " µs");
            alts.push_back(Number(alt, 2) + " µs");
            ratios.push_back(Ratio(lib, alt) + " (wall)");
        }
        auto join = [](const std::vector<std::string> &parts) {
            std::string out;
            for (const std::string &part : parts) out += (out.empty() ? "" : " · ") + part;
            return out;
        };
        if (!libs.empty()) row = {label, join(libs), join(alts), join(ratios), "≤ 1.0×"};
        goals.push_back(row);
    };
    query("cached", "small query, cached, vs a reused C statement");
    query("new", "small query, new text, vs prepare/step/finalize");

    for (const int n : {8, 2}) {
        const std::string key = "threads." + std::to_string(n) + ".";
        GoalRow row{std::to_string(n) + " threads on own cursors vs the same walks in turn (wall)", "not run",
                    "—", "—", "≤ 1.1×"};
        if (have(key + "library.once")) {
            row.library = Ms(at(key + "library.once"));
            row.alternative = Ms(at(key + "library.turn")) + " in turn";
            row.ratio = Ratio(at(key + "library.once"), at(key + "library.turn")) +
                        " (C API's own: " + Ratio(at(key + "c.once"), at(key + "c.turn")) + ")";
        } else if (n > report.usableCpus && report.usableCpus > 0) {
            row.library = "not measured: " + std::to_string(report.usableCpus) + " CPUs usable";
        }
        goals.push_back(row);
    }

    for (const int n : {2, 4}) {
        const std::string key = "processes." + std::to_string(n) + ".";
        GoalRow row{std::to_string(n) +
                        " processes of one user, each walking its own 1M cursor at once, vs in "
                        "turn (wall)",
                    "not run", "—", "—", "≤ 1.1×"};
        if (have(key + "once")) {
            row.library = Ms(at(key + "once"));
            row.alternative = Ms(at(key + "turn")) + " in turn";
            row.ratio = Ratio(at(key + "once"), at(key + "turn"));
        }
        goals.push_back(row);
    }
    return goals;
}

void PrintGoals(const std::vector<GoalRow> &goals) {
    std::printf("Goals:\n\n");
    std::printf("| workload | library | alternative | library / alternative | goal |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const GoalRow &row : goals)
        std::printf("| %s | %s | %s | %s | %s |\n", row.workload.c_str(), row.library.c_str(),
                    row.alternative.c_str(), row.ratio.c_str(), row.goal.c_str());
    std::printf("\n");
}

int RunParent(const Options &o) {
    const auto started = std::chrono::steady_clock::now();
    const Machine machine = DescribeMachine();
    if (std::string(TESSORIN_BENCH_BUILD_TYPE) != "Release")
        Say("warning: built as " + std::string(TESSORIN_BENCH_BUILD_TYPE) + ", not Release");

    const std::string folder = TemporaryFolder(o.keep);
    if (o.keep) Say("keeping " + folder);
    const std::string db = folder + "/bench.db";
    Say("generating " + db + " (" + Grouped(static_cast<std::uint64_t>(o.rows)) + " rows)");
    const double generated = Timed([&] {
        GenerateDatabase(db, o.rows);
        return std::uint64_t{0};
    });
    Say("generated in " + Number(generated, 1) + " s");

    // Before the library loads, so that its lock is the new user's from the start.
    const std::string user = MeasureAsOwnUser(folder, !o.sameUser);
    Say("measuring " + user);
    const HostLibrary &api = LoadLibrary(o.library);
    const std::string version = ToUtf8(api.version());
    Say("library \"" + version + "\" from " + o.library + "; machine " + machine.cpu + ", " +
        std::to_string(machine.usableCpus) + " CPUs usable, load " + machine.load);

    Report report;
    report.usableCpus = machine.usableCpus;
    if (user.find("which other processes may share") != std::string::npos)
        report.notes.push_back("Measured " + user + ": the library's lock may be shared with them.");
    SqliteWorkloads(o, api, db, report);
    PgSetup pg;
    if (o.Wants("pg") || (o.Wants("callgrind") && o.callgrind.count("pg"))) pg = PreparePg(o, api);
    if (o.Wants("pg")) PgWorkloads(o, api, pg, report);
    MariaDbSetup my;
    if (o.Wants("mariadb")) {
        my = PrepareMariaDb(o, api);
        MariaDbWorkloads(o, api, my, report);
    }
    if (o.Wants("callgrind") && !o.callgrind.empty()) {
        if (o.callgrindRows > o.rows) Fail("--callgrind-rows is more than --rows");
        CallgrindWorkloads(o, db, pg.table, report);
    }

    const std::string load_after = LoadAverage();
    std::printf(
        "Measured %s on %s (%d logical CPUs, %d usable), %ld MiB, %s; load average %s at the start, %s at "
        "the end; %s.\n\n",
        machine.date.c_str(), machine.cpu.c_str(), machine.logicalCpus, machine.usableCpus, machine.memoryMb,
        machine.kernel.c_str(), machine.load.c_str(), load_after.c_str(), user.c_str());
    std::string versions = "`libtessorin.so` (" + version + ", " + TESSORIN_BENCH_BUILD_TYPE + ", " +
                           Compiler() + ") loaded with `dlopen`; SQLite " + SqliteVersion();
    if (!pg.table.empty()) {
        versions += "; libpq " + LibpqVersion();
        if (!pg.pyodbcVersion.empty()) versions += "; pyodbc " + pg.pyodbcVersion;
    }
    if (!my.table.empty()) versions += "; libmariadb " + LibmariadbVersion();
    std::printf("%s.\n\n", versions.c_str());
    if (!report.timings.empty())
        std::printf(
            "Medians of %d rounds run in turn (A B A B …) after %d warm-up round%s; table of int, real, "
            "30-letter text, DATETIME text and 64-bit int.\n\n",
            o.rounds, o.warmup, o.warmup == 1 ? "" : "s");
    const bool goal_workloads = o.Wants("call") || o.Wants("query") || o.Wants("threads") ||
                                o.Wants("processes") || (o.Wants("callgrind") && !o.callgrind.empty());
    if (goal_workloads) PrintGoals(Goals(report));
    PrintTable("Time and memory:", report.timings);
    PrintTable(
        "Instructions (valgrind --tool=callgrind; fixed costs of connect and open are spread over the rows):",
        report.instructions);
    for (const std::string &note : report.notes) std::printf("- %s\n", note.c_str());
    if (!report.notes.empty()) std::printf("\n");
    std::fflush(stdout);
    Say("done in " +
        Number(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0) + " s");
    RunCleanups();
    return 0;
}

}  // namespace
}  // namespace tessorin_bench

int main(int argc, char **argv) {
    using namespace tessorin_bench;
    const Options options = Parse(argc, argv);
    if (!options.child.empty()) return RunChildPart(options);
    return RunParent(options);
}
