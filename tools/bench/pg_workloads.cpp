#include "pg_workloads.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#if TESSORIN_BENCH_LIBPQ
#include <libpq-fe.h>
#endif

#include "measure.h"

namespace tessorin_bench {
namespace {

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string &text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// key=value pairs split at semicolons outside braces; keys in lower case, braces taken off values.
std::vector<std::pair<std::string, std::string>> OdbcPairs(const std::string &odbc) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t pos = 0;
    while (pos < odbc.size()) {
        const std::size_t equals = odbc.find('=', pos);
        if (equals == std::string::npos) break;
        const std::string key = Lower(Trim(odbc.substr(pos, equals - pos)));
        std::size_t value_start = odbc.find_first_not_of(" \t", equals + 1);
        std::string value;
        if (value_start != std::string::npos && odbc[value_start] == '{') {
            // "}}" inside braces stands for one "}".
            std::size_t i = value_start + 1;
            for (; i < odbc.size(); ++i) {
                if (odbc[i] == '}') {
                    if (i + 1 < odbc.size() && odbc[i + 1] == '}') {
                        value += '}';
                        ++i;
                        continue;
                    }
                    break;
                }
                value += odbc[i];
            }
            pos = odbc.find(';', i);
        } else {
            const std::size_t end = odbc.find(';', equals + 1);
            value = Trim(
                odbc.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1));
            pos = end;
        }
        if (!key.empty()) pairs.emplace_back(key, value);
        if (pos == std::string::npos) break;
        ++pos;
    }
    return pairs;
}

std::string Quoted(const std::string &value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

#if TESSORIN_BENCH_LIBPQ
PGconn *Connect(const std::string &conninfo) {
    PGconn *connection = PQconnectdb(conninfo.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(connection);
        PQfinish(connection);
        Fail("libpq cannot connect: " + message);
    }
    return connection;
}

void Exec(PGconn *connection, const std::string &sql) {
    PGresult *result = PQexec(connection, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string message = PQerrorMessage(connection);
        PQclear(result);
        PQfinish(connection);
        Fail("PostgreSQL: " + message);
    }
    PQclear(result);
}

PGresult *Query(PGconn *connection, const std::string &query) {
    PGresult *result = PQexec(connection, query.c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        const std::string message = PQerrorMessage(connection);
        PQclear(result);
        PQfinish(connection);
        Fail("PostgreSQL: " + message);
    }
    return result;
}
#endif

}  // namespace

std::string ConninfoFromOdbc(const std::string &odbc) {
    static const std::map<std::string, std::string> kNames = {
        {"server", "host"},     {"servername", "host"},   {"port", "port"},
        {"database", "dbname"}, {"uid", "user"},          {"username", "user"},
        {"pwd", "password"},    {"password", "password"}, {"sslmode", "sslmode"}};
    std::map<std::string, std::string> conninfo;
    for (const auto &[key, value] : OdbcPairs(odbc)) {
        if (const auto name = kNames.find(key); name != kNames.end()) conninfo[name->second] = value;
    }
    if (!conninfo.count("host")) Fail("the PostgreSQL connection string names no Server; give --pq CONNINFO");
    // psqlodbc does not ask for TLS unless told to; neither side should pay for it alone.
    if (!conninfo.count("sslmode")) conninfo["sslmode"] = "disable";
    std::string out;
    for (const auto &[key, value] : conninfo) out += (out.empty() ? "" : " ") + key + "=" + Quoted(value);
    return out;
}

std::string NativeFromOdbc(const std::string &odbc) {
    std::string out = "Provider=PostgreSQL";
    for (const auto &[key, value] : OdbcPairs(odbc)) {
        if (key != "driver" && key != "provider") out += ";" + key + "=" + value;
    }
    return out;
}

#if TESSORIN_BENCH_LIBPQ

bool HaveLibpq() {
    return true;
}

std::string LibpqVersion() {
    const int version = PQlibVersion();
    return std::to_string(version / 10000) + "." + std::to_string(version % 10000);
}

void PgCreateTable(const std::string &conninfo, const std::string &table, std::int64_t rows) {
    PGconn *connection = Connect(conninfo);
    Exec(connection, "set client_min_messages = warning; drop table if exists " + table);
    Exec(connection, "create table " + table + " (i int4, r float8, s text, d timestamp, b int8)");
    Exec(connection,
         "insert into " + table +
             " select g, g * 0.25 + 0.125,"
             " translate(substr(md5(g::text) || md5((g + 1)::text), 1, 30), '0123456789', 'qrstuvwxyz'),"
             " timestamp '2020-01-01 00:00:00' + g * interval '17 seconds', 5000000000 + g * 7"
             " from generate_series(1, " +
             std::to_string(rows) + ") g");
    Exec(connection, "vacuum analyze " + table);
    PQfinish(connection);
}

void PgDropTable(const std::string &conninfo, const std::string &table) noexcept {
    PGconn *connection = PQconnectdb(conninfo.c_str());
    if (PQstatus(connection) == CONNECTION_OK)
        PQclear(PQexec(connection, ("drop table if exists " + table).c_str()));
    PQfinish(connection);
}

WalkCount LibpqWalk(const std::string &conninfo, const std::string &query) {
    WalkCount count;
    std::vector<char> host(4096);
    PGconn *connection = Connect(conninfo);
    PGresult *result = Query(connection, query);
    const int rows = PQntuples(result);
    const int fields = PQnfields(result);
    for (int row = 0; row < rows; ++row) {
        ++count.rows;
        for (int field = 0; field < fields; ++field) {
            const char *text = PQgetvalue(result, row, field);
            const auto bytes = static_cast<std::size_t>(PQgetlength(result, row, field));
            if (host.size() < bytes + 1) host.resize(bytes + 1);
            std::memcpy(host.data(), text, bytes);
            host[bytes] = 0;
            count.units += bytes;
        }
    }
    PQclear(result);
    PQfinish(connection);
    return count;
}

HeldMemory LibpqHeldMemory(const std::string &conninfo, const std::string &query) {
    HeldMemory memory;
    PGconn *connection = Connect(conninfo);
    const long peak_before = PeakResidentKb();
    const long resident_before = ResidentKb();
    PGresult *result = Query(connection, query);
    memory.peakGrowthKb = PeakResidentKb() - peak_before;
    memory.residentGrowthKb = ResidentKb() - resident_before;
    memory.rows = static_cast<std::uint64_t>(PQntuples(result));
    PQclear(result);
    PQfinish(connection);
    return memory;
}

#else

bool HaveLibpq() {
    return false;
}
std::string LibpqVersion() {
    return "";
}
void PgCreateTable(const std::string &, const std::string &, std::int64_t) {
    Fail("built without libpq");
}
void PgDropTable(const std::string &, const std::string &) noexcept {}
WalkCount LibpqWalk(const std::string &, const std::string &) {
    Fail("built without libpq");
}
HeldMemory LibpqHeldMemory(const std::string &, const std::string &) {
    Fail("built without libpq");
}

#endif

PyodbcRun PyodbcWalk(const std::string &python, const std::string &script, const std::string &table) {
    std::istringstream out(RunChild({python, script, table}));
    PyodbcRun run;
    std::uint64_t characters = 0;
    if (!(out >> run.seconds >> run.rows >> characters))
        Fail("pyodbc_walk.py said nothing that reads as a result");
    return run;
}

std::string PyodbcVersion(const std::string &python, const std::string &script) {
    // A missing pyodbc must not end the run: try it in a child of our own and look at its status.
    int out[2];
    if (pipe(out) != 0) return "";
    const pid_t pid = fork();
    if (pid < 0) return "";
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execlp(python.c_str(), python.c_str(), script.c_str(), "--probe", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string version;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) version.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    while (!version.empty() && std::isspace(static_cast<unsigned char>(version.back()))) version.pop_back();
    return version;
}

}  // namespace tessorin_bench
