// The generated database and what a host would write with SQLite's C API instead of the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library_workloads.h"

namespace tessorin_bench {

// Table t(i integer, r real, s text, d datetime, b integer) of `rows` rows: i within 32 bits,
// s of 30 letters, d as 'YYYY-MM-DD HH:MM:SS', b beyond 32 bits; i runs from 1 and is indexed
// (created after the rows, which a walk of the table never reads).
void GenerateDatabase(const std::string &path, std::int64_t rows);

inline constexpr int kTableFields = 5;

// Every field as UTF-16 through sqlite3_column_text16, copied out.
WalkCount SqliteText16Walk(const std::string &path, const std::string &query);
// The engine alone: each field by its own type (int64, double, UTF-8 text), nothing converted.
WalkCount SqliteEngineWalk(const std::string &path, const std::string &query);

// Seconds for `queries` rounds of "select 1, 'x'" read as UTF-16: prepared and finalized each time,
// or one statement reset and stepped again.
double SqliteSmallQueries(const std::string &path, int queries);
double SqliteSmallQueriesReused(const std::string &path, int queries);

// The small query on the index: "SELECT i, r, s, d, b FROM t WHERE i = K".
std::string KeyQuery(std::int64_t key);
// Seconds for `queries` rounds of one statement "... WHERE i = ?": bind `key`, step to the end,
// every field as UTF-16 + copy, reset.
double SqliteKeyQueriesReused(const std::string &path, std::int64_t key, int queries);
// Seconds for prepare_v2, step to the end, every field as UTF-16 + copy, finalize, of each text.
double SqliteKeyQueriesPrepared(const std::string &path, const std::vector<std::string> &texts);

std::string SqliteVersion();

}  // namespace tessorin_bench
