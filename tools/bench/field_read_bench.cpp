// The hot path of a host: fetch every row and read every field. Run it to
// compare builds; numbers depend on the machine, so no test asserts them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/lifecycle.h"
#include "tessorin.h"

namespace {

class Library {
public:
    Library() { tessorin::core::LibraryLoad(); }
    ~Library() { tessorin::core::LibraryUnload(); }
};

// A table of `rows` rows with an integer, a real, a text and a date.
std::int32_t Prepare(std::int64_t rows) {
    const std::int32_t connection = cAdoDBConnect(u"Provider=SQLite;Data Source=:memory:");
    cAdoDBExecute(connection, u"create table t(i integer, r real, s text, d date)");
    const std::string count = std::to_string(rows);
    const std::u16string fill =
        u"insert into t with recursive n(k) as (select 1 union all select k + 1 from n where k < " +
        std::u16string(count.begin(), count.end()) +
        u") select k, k * 0.5, 'row ' || k, date('2024-01-01', '+' || (k % 365) || ' days') from n";
    if (!cAdoDBExecute(connection, fill.c_str())) std::abort();
    return connection;
}

void BM_WalkAndReadEveryField(benchmark::State &state) {
    Library library;
    const std::int32_t connection = Prepare(state.range(0));
    std::int64_t fields = 0;
    for (auto _ : state) {
        const std::int32_t cursor = cAdoDBCursorOpen(connection, u"select i, r, s, d from t");
        while (cAdoDBCursorFetchRow(cursor)) {
            for (std::int32_t f = 0; f < 4; ++f) benchmark::DoNotOptimize(cAdoDBGetRowField(cursor, f));
            fields += 4;
        }
        cAdoDBCursorClose(cursor);
    }
    state.SetItemsProcessed(fields);
    cAdoDBDisconnect(connection);
}
BENCHMARK(BM_WalkAndReadEveryField)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadOneField(benchmark::State &state) {
    Library library;
    const std::int32_t connection = Prepare(1);
    const std::int32_t cursor = cAdoDBCursorOpen(connection, u"select i, r, s, d from t");
    cAdoDBCursorFetchRow(cursor);
    const auto field = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(cAdoDBGetRowField(cursor, field));
    cAdoDBCursorClose(cursor);
    cAdoDBDisconnect(connection);
}
BENCHMARK(BM_ReadOneField)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
