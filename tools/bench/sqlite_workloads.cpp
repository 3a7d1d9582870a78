#include "sqlite_workloads.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "measure.h"

namespace tessorin_bench {
namespace {

void Check(sqlite3 *db, int rc, const char *what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        Fail(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

sqlite3 *OpenReadOnly(const std::string &path) {
    sqlite3 *db = nullptr;
    Check(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), "sqlite3_open_v2");
    return db;
}

sqlite3_stmt *Prepare(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *statement = nullptr;
    Check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), "sqlite3_prepare_v2");
    return statement;
}

std::uint64_t SplitMix(std::uint64_t &state) noexcept {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Copies a text of `bytes` bytes as a host would, growing its buffer for the rare long one.
std::size_t CopyBytes(const void *text, std::size_t bytes, std::vector<char> &host) {
    if (host.size() < bytes + 2) host.resize(bytes + 2);
    if (bytes) std::memcpy(host.data(), text, bytes);
    host[bytes] = host[bytes + 1] = 0;
    return bytes;
}

double Elapsed(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Steps to the end, copying every field of every row as UTF-16; the rows.
int StepAllText16(sqlite3 *db, sqlite3_stmt *statement, std::vector<char> &host, std::uint64_t &units) {
    const int fields = sqlite3_column_count(statement);
    int rows = 0, rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        ++rows;
        for (int field = 0; field < fields; ++field) {
            const void *text = sqlite3_column_text16(statement, field);
            const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes16(statement, field));
            units += CopyBytes(text, text ? bytes : 0, host) / 2;
        }
    }
    Check(db, rc, "sqlite3_step");
    return rows;
}

}  // namespace

void GenerateDatabase(const std::string &path, std::int64_t rows) {
    sqlite3 *db = nullptr;
    Check(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
          "sqlite3_open_v2");
    Check(db,
          sqlite3_exec(db,
                       "pragma journal_mode = off; pragma synchronous = off;"
                       "create table t(i integer, r real, s text, d datetime, b integer); begin",
                       nullptr, nullptr, nullptr),
          "create table");
    sqlite3_stmt *insert = Prepare(db, "insert into t values (?, ?, ?, ?, ?)");
    constexpr std::time_t kStart = 1577836800;  // 2020-01-01 00:00:00 UTC
    std::uint64_t state = 20240601;
    for (std::int64_t k = 1; k <= rows; ++k) {
        char text[31];
        std::uint64_t bits = 0;
        for (int j = 0; j < 30; ++j) {
            if (j % 12 == 0) bits = SplitMix(state);
            text[j] = static_cast<char>('a' + bits % 26);
            bits /= 26;
        }
        text[30] = 0;
        const std::time_t when = kStart + static_cast<std::time_t>(k) * 17;
        std::tm utc{};
        gmtime_r(&when, &utc);
        char date[24];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &utc);
        sqlite3_bind_int64(insert, 1, k);
        sqlite3_bind_double(insert, 2, static_cast<double>(k) * 0.25 + 0.125);
        sqlite3_bind_text(insert, 3, text, 30, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, date, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, 5000000000ll + k * 7);
        Check(db, sqlite3_step(insert), "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(db, sqlite3_exec(db, "commit; create index t_i on t(i)", nullptr, nullptr, nullptr), "commit");
    sqlite3_close(db);
}

WalkCount SqliteText16Walk(const std::string &path, const std::string &query) {
    WalkCount count;
    std::vector<char> host(2 * (kHostBufferUnits + 1));
    sqlite3 *db = OpenReadOnly(path);
    sqlite3_stmt *statement = Prepare(db, query);
    const int fields = sqlite3_column_count(statement);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        ++count.rows;
        for (int field = 0; field < fields; ++field) {
            const void *text = sqlite3_column_text16(statement, field);
            const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes16(statement, field));
            count.units += CopyBytes(text, text ? bytes : 0, host) / 2;
        }
    }
    Check(db, rc, "sqlite3_step");
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

WalkCount SqliteEngineWalk(const std::string &path, const std::string &query) {
    WalkCount count;
    sqlite3 *db = OpenReadOnly(path);
    sqlite3_stmt *statement = Prepare(db, query);
    std::uint64_t sum = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        ++count.rows;
        sum += static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
        sum += static_cast<std::uint64_t>(sqlite3_column_double(statement, 1));
        for (int field : {2, 3}) {
            const unsigned char *text = sqlite3_column_text(statement, field);
            const int bytes = sqlite3_column_bytes(statement, field);
            count.units += static_cast<std::uint64_t>(bytes);
            if (text && bytes) sum += text[0];
        }
        sum += static_cast<std::uint64_t>(sqlite3_column_int64(statement, 4));
    }
    Check(db, rc, "sqlite3_step");
    sqlite3_finalize(statement);
    sqlite3_close(db);
    Sink(sum);
    return count;
}

double SqliteSmallQueries(const std::string &path, int queries) {
    sqlite3 *db = OpenReadOnly(path);
    std::vector<char> host(2 * (kHostBufferUnits + 1));
    std::uint64_t units = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < queries; ++i) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "select 1, 'x'", -1, &statement, nullptr) != SQLITE_OK ||
            sqlite3_step(statement) != SQLITE_ROW)
            Fail(std::string("a small query failed: ") + sqlite3_errmsg(db));
        for (int field = 0; field < 2; ++field) {
            const void *text = sqlite3_column_text16(statement, field);
            units +=
                CopyBytes(text, static_cast<std::size_t>(sqlite3_column_bytes16(statement, field)), host) / 2;
        }
        sqlite3_finalize(statement);
    }
    const double seconds = Elapsed(start);
    sqlite3_close(db);
    Sink(units);
    return seconds;
}

double SqliteSmallQueriesReused(const std::string &path, int queries) {
    sqlite3 *db = OpenReadOnly(path);
    sqlite3_stmt *statement = Prepare(db, "select 1, 'x'");
    std::vector<char> host(2 * (kHostBufferUnits + 1));
    std::uint64_t units = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < queries; ++i) {
        sqlite3_reset(statement);
        if (sqlite3_step(statement) != SQLITE_ROW)
            Fail(std::string("a small query failed: ") + sqlite3_errmsg(db));
        for (int field = 0; field < 2; ++field) {
            const void *text = sqlite3_column_text16(statement, field);
            units +=
                CopyBytes(text, static_cast<std::size_t>(sqlite3_column_bytes16(statement, field)), host) / 2;
        }
    }
    const double seconds = Elapsed(start);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    Sink(units);
    return seconds;
}

std::string KeyQuery(std::int64_t key) {
    return "SELECT i, r, s, d, b FROM t WHERE i = " + std::to_string(key);
}

double SqliteKeyQueriesReused(const std::string &path, std::int64_t key, int queries) {
    sqlite3 *db = OpenReadOnly(path);
    sqlite3_stmt *statement = Prepare(db, "SELECT i, r, s, d, b FROM t WHERE i = ?");
    std::vector<char> host(2 * (kHostBufferUnits + 1));
    std::uint64_t units = 0;
    int rows = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < queries; ++i) {
        sqlite3_bind_int64(statement, 1, key);
        rows += StepAllText16(db, statement, host, units);
        sqlite3_reset(statement);
    }
    const double seconds = Elapsed(start);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (rows != queries) Fail("a reused key query found " + std::to_string(rows) + " rows in all");
    Sink(units);
    return seconds;
}

double SqliteKeyQueriesPrepared(const std::string &path, const std::vector<std::string> &texts) {
    sqlite3 *db = OpenReadOnly(path);
    std::vector<char> host(2 * (kHostBufferUnits + 1));
    std::uint64_t units = 0;
    std::size_t rows = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string &text : texts) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &statement, nullptr) !=
            SQLITE_OK)
            Fail(std::string("a key query failed: ") + sqlite3_errmsg(db));
        rows += static_cast<std::size_t>(StepAllText16(db, statement, host, units));
        sqlite3_finalize(statement);
    }
    const double seconds = Elapsed(start);
    sqlite3_close(db);
    if (rows != texts.size()) Fail("the key queries found " + std::to_string(rows) + " rows in all");
    Sink(units);
    return seconds;
}

std::string SqliteVersion() {
    return sqlite3_libversion();
}

}  // namespace tessorin_bench
