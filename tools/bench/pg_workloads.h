// PostgreSQL: the benchmark's table, and what a host would use instead of the library (libpq, pyodbc).
#pragma once

#include <cstdint>
#include <string>

#include "library_workloads.h"

namespace tessorin_bench {

// The libpq conninfo for the server an ODBC string names (Server, Port, Database, UID, PWD, SSLmode).
std::string ConninfoFromOdbc(const std::string &odbc);
// The same server for the native provider (`Provider=PostgreSQL`): the ODBC string less its Driver.
std::string NativeFromOdbc(const std::string &odbc);

bool HaveLibpq();
std::string LibpqVersion();

// Table (i int4, r float8, s text, d timestamp, b int8) of `rows` rows like the SQLite one.
void PgCreateTable(const std::string &conninfo, const std::string &table, std::int64_t rows);
void PgDropTable(const std::string &conninfo, const std::string &table) noexcept;

// PQexec, then PQgetvalue and a copy of every field (UTF-8 as the server sends it).
WalkCount LibpqWalk(const std::string &conninfo, const std::string &query);

// Resident memory of PQexec's result, measured as LibraryHeldMemory measures a cursor.
HeldMemory LibpqHeldMemory(const std::string &conninfo, const std::string &query);

// pyodbc_walk.py run as a child: its own seconds from connect to close, and its counts.
struct PyodbcRun {
    double seconds = 0;
    std::uint64_t rows = 0;
};
PyodbcRun PyodbcWalk(const std::string &python, const std::string &script, const std::string &table);
// pyodbc's version, or empty when the script cannot import it.
std::string PyodbcVersion(const std::string &python, const std::string &script);

}  // namespace tessorin_bench
