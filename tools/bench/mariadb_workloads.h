// MariaDB: the benchmark's table, and what a host would use instead of the library (libmariadb,
// with a stored result or an unbuffered one).
#pragma once

#include <cstdint>
#include <string>

#include "library_workloads.h"

namespace tessorin_bench {

// Where and as whom, from an ODBC string (Server, Port, Database, UID, PWD).
struct MariaDbServer {
    std::string host, user, password, database;
    unsigned port = 3306;
};
MariaDbServer MariaDbServerFromOdbc(const std::string &odbc);
// The same server for the native provider (`Provider=MariaDB`).
std::string MariaDbNativeFromOdbc(const std::string &odbc);

bool HaveLibmariadb();
std::string LibmariadbVersion();

// Table (i INT, r DOUBLE, s VARCHAR(30), d DATETIME, b BIGINT) of `rows` rows like the others.
void MyCreateTable(const MariaDbServer &server, const std::string &table, std::int64_t rows);
void MyDropTable(const MariaDbServer &server, const std::string &table) noexcept;

// mysql_real_query, then mysql_store_result (stored) or mysql_use_result, mysql_fetch_row and a
// copy of every field (UTF-8 as the server sends it).
WalkCount LibmariadbWalk(const MariaDbServer &server, const std::string &query, bool stored);

// Resident memory of mysql_store_result's result, measured as LibraryHeldMemory measures a cursor.
HeldMemory LibmariadbHeldMemory(const MariaDbServer &server, const std::string &query);

}  // namespace tessorin_bench
