#include "mariadb_workloads.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#if TESSORIN_BENCH_LIBMARIADB
#include <mysql.h>
#endif

#include "measure.h"

namespace tessorin_bench {
namespace {

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// key=value pairs split at semicolons (the test servers' strings need no braces); keys in lower case.
std::vector<std::pair<std::string, std::string>> Pairs(const std::string &odbc) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t pos = 0;
    while (pos < odbc.size()) {
        const std::size_t end = odbc.find(';', pos);
        const std::string pair = odbc.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos)
            pairs.emplace_back(Lower(pair.substr(0, equals)), pair.substr(equals + 1));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return pairs;
}

#if TESSORIN_BENCH_LIBMARIADB
MYSQL *Connect(const MariaDbServer &server) {
    MYSQL *session = mysql_init(nullptr);
    mysql_optionsv(session, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(session, server.host.c_str(), server.user.c_str(), server.password.c_str(),
                            server.database.c_str(), server.port, nullptr, 0)) {
        const std::string message = mysql_error(session);
        mysql_close(session);
        Fail("libmariadb cannot connect: " + message);
    }
    return session;
}

void Exec(MYSQL *session, const std::string &sql) {
    if (mysql_real_query(session, sql.data(), sql.size()) != 0) {
        const std::string message = mysql_error(session);
        mysql_close(session);
        Fail("MariaDB: " + message);
    }
    if (MYSQL_RES *result = mysql_store_result(session)) mysql_free_result(result);
}
#endif

}  // namespace

MariaDbServer MariaDbServerFromOdbc(const std::string &odbc) {
    MariaDbServer server;
    for (const auto &[key, value] : Pairs(odbc)) {
        if (key == "server" || key == "host") server.host = value;
        if (key == "port") server.port = static_cast<unsigned>(std::atoi(value.c_str()));
        if (key == "database") server.database = value;
        if (key == "uid" || key == "user id") server.user = value;
        if (key == "pwd" || key == "password") server.password = value;
    }
    if (server.host.empty()) Fail("the MariaDB connection string names no Server");
    return server;
}

std::string MariaDbNativeFromOdbc(const std::string &odbc) {
    std::string out = "Provider=MariaDB";
    for (const auto &[key, value] : Pairs(odbc)) {
        if (key != "driver" && key != "provider") out += ";" + key + "=" + value;
    }
    return out;
}

#if TESSORIN_BENCH_LIBMARIADB

bool HaveLibmariadb() {
    return true;
}

std::string LibmariadbVersion() {
    return mysql_get_client_info();
}

void MyCreateTable(const MariaDbServer &server, const std::string &table, std::int64_t rows) {
    MYSQL *session = Connect(server);
    Exec(session, "drop table if exists " + table);
    Exec(session, "create table " + table +
                      " (i int, r double, s varchar(30) character set utf8mb4, d datetime, b bigint)");
    // In steps: one statement of millions of rows would outgrow the server's undo log for nothing.
    for (std::int64_t first = 1; first <= rows; first += 100000) {
        const std::int64_t last = std::min(rows, first + 99999);
        Exec(session, "insert into " + table +
                          " select seq, seq * 0.25 + 0.125,"
                          " substr(concat(md5(seq), md5(seq + 1)), 1, 30),"
                          " timestamp '2020-01-01 00:00:00' + interval seq * 17 second, 5000000000 + seq * 7"
                          " from seq_" +
                          std::to_string(first) + "_to_" + std::to_string(last));
    }
    Exec(session, "analyze table " + table);
    mysql_close(session);
}

void MyDropTable(const MariaDbServer &server, const std::string &table) noexcept {
    MYSQL *session = mysql_init(nullptr);
    if (mysql_real_connect(session, server.host.c_str(), server.user.c_str(), server.password.c_str(),
                           server.database.c_str(), server.port, nullptr, 0)) {
        const std::string drop = "drop table if exists " + table;
        mysql_real_query(session, drop.data(), drop.size());
    }
    mysql_close(session);
}

WalkCount LibmariadbWalk(const MariaDbServer &server, const std::string &query, bool stored) {
    WalkCount count;
    std::vector<char> host(4096);
    MYSQL *session = Connect(server);
    if (mysql_real_query(session, query.data(), query.size()) != 0)
        Fail(std::string("MariaDB: ") + mysql_error(session));
    MYSQL_RES *result = stored ? mysql_store_result(session) : mysql_use_result(session);
    if (!result) Fail(std::string("MariaDB: ") + mysql_error(session));
    const unsigned fields = mysql_num_fields(result);
    while (const MYSQL_ROW row = mysql_fetch_row(result)) {
        ++count.rows;
        const unsigned long *lengths = mysql_fetch_lengths(result);
        for (unsigned field = 0; field < fields; ++field) {
            const std::size_t bytes = lengths[field];
            if (host.size() < bytes + 1) host.resize(bytes + 1);
            if (row[field]) std::memcpy(host.data(), row[field], bytes);
            host[bytes] = 0;
            count.units += bytes;
        }
    }
    mysql_free_result(result);
    mysql_close(session);
    return count;
}

HeldMemory LibmariadbHeldMemory(const MariaDbServer &server, const std::string &query) {
    HeldMemory memory;
    MYSQL *session = Connect(server);
    const long peak_before = PeakResidentKb();
    const long resident_before = ResidentKb();
    if (mysql_real_query(session, query.data(), query.size()) != 0)
        Fail(std::string("MariaDB: ") + mysql_error(session));
    MYSQL_RES *result = mysql_store_result(session);
    if (!result) Fail(std::string("MariaDB: ") + mysql_error(session));
    memory.peakGrowthKb = PeakResidentKb() - peak_before;
    memory.residentGrowthKb = ResidentKb() - resident_before;
    memory.rows = mysql_num_rows(result);
    mysql_free_result(result);
    mysql_close(session);
    return memory;
}

#else

bool HaveLibmariadb() {
    return false;
}
std::string LibmariadbVersion() {
    return "";
}
void MyCreateTable(const MariaDbServer &, const std::string &, std::int64_t) {
    Fail("built without libmariadb");
}
void MyDropTable(const MariaDbServer &, const std::string &) noexcept {}
WalkCount LibmariadbWalk(const MariaDbServer &, const std::string &, bool) {
    Fail("built without libmariadb");
}
HeldMemory LibmariadbHeldMemory(const MariaDbServer &, const std::string &) {
    Fail("built without libmariadb");
}

#endif

}  // namespace tessorin_bench
