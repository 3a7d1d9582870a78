// The three ODBC drivers the suites run against, each described by what
// differs between them: how it spells the types, what numbers its errors
// carry, which SQL types it reports. The connection strings come from the
// environment that ./test.sh sets up around its throwaway servers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ado/provider.h"
#include "platform/com/variant.h"
#include "support/test_platform.h"

namespace tessorin::testing::odbc {

struct ColumnTypes {
    const char *smallint;
    const char *integer;
    const char *bigint;
    const char *real;
    const char *double_precision;
    const char *decimal;       // with a scale of 4
    const char *wide_decimal;  // 40 digits
    const char *date;
    const char *time;
    const char *timestamp;
    const char *boolean;
    const char *varchar;
    const char *text;  // unbounded
    // A character type whose declared size its values may pass, and that
    // size; null where the server keeps every value within it.
    const char *undersized_text;
    std::int32_t undersized_declares;
    const char *binary;
    const char *unsigned_bigint;  // null where there is none
};

// How another session cancels the statement that a session runs.
struct Cancel {
    const char *session_id;                         // a query of the session's id
    std::string (*running)(const std::string &id);  // a query of 1 while it runs a statement
    std::string (*cancel)(const std::string &id);
    const char *cancel_words;  // in the driver's account of the cancel
};

struct Driver {
    const char *name;      // in test names
    const char *variable;  // the environment variable with its connection string
    // The built-in provider its connection string names, null for an ODBC driver;
    // a build without that provider (libpq is Linux-only) skips the row.
    const char16_t *provider;
    ColumnTypes types;
    const char *true_literal;
    const char *false_literal;
    std::string (*binary_literal)(const std::string &hex);

    // Native error numbers and words of the driver's own messages.
    std::int32_t syntax_native;
    const char *syntax_words;
    std::int32_t unknown_table_native;
    std::int32_t duplicate_key_native;
    const char *duplicate_key_words;
    bool syntax_is_class_42;  // SQLSTATE 42xxx: the statement status DB_E_ERRORSINCOMMAND
    // A failing statement whose message holds all of `word` (120 characters).
    std::string (*failing_with)(const std::string &word);

    // A login the server refuses: `refused_key` set to `refused_value`.
    const char *refused_key;
    const char *refused_value;
    std::int32_t refused_native;
    const char *refused_words;

    // A statement that never ends, and whether the Command Timeout ends it:
    // the driver honours SQL_ATTR_QUERY_TIMEOUT, or the provider has the
    // server bound the session.
    const char *endless_query;
    bool bounds_commands;
    // A statement that takes half a second; null where nothing is bounded.
    const char *half_second_query;
    // Null where another session cannot cancel one.
    const Cancel *cancel;
    // A comment its server runs (MySQL's /*! */), failing on the column
    // tsr_no_such_column; null where there is none.
    const char *comment_that_runs;

    // Text beyond the Basic Multilingual Plane survives the driver manager
    // (not for a driver without the wide API: unixODBC converts through UCS-2).
    bool beyond_bmp;
    // The VARIANT types its SQL types lead to where drivers differ.
    platform::VARTYPE real_vt;
    platform::VARTYPE decimal_vt;
    platform::VARTYPE boolean_vt;
    // A timestamp of the year 99 ('0099-12-31 23:59:58.25'), which VT_DATE
    // cannot hold, as its text: the provider's ISO rendering, or the server's.
    const char16_t *year_99_timestamp = u"0099-12-31 23:59:58.25";
};

inline std::string PostgresRunning(const std::string &id) {
    return "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid = " + id;
}
inline std::string PostgresCancel(const std::string &id) {
    return "SELECT pg_cancel_backend(" + id + ")";
}
inline std::string MariaDbRunning(const std::string &id) {
    return "SELECT count(*) FROM information_schema.processlist WHERE info IS NOT NULL AND id = " + id;
}
inline std::string MariaDbCancel(const std::string &id) {
    return "KILL QUERY " + id;
}

inline const Cancel kPostgresCancel = {
    .session_id = "SELECT pg_backend_pid()",
    .running = &PostgresRunning,
    .cancel = &PostgresCancel,
    // The SQLSTATE of a statement_timeout too (57014).
    .cancel_words = "canceling statement due to user request",
};

inline const Cancel kMariaDbCancel = {
    .session_id = "SELECT CONNECTION_ID()",
    .running = &MariaDbRunning,
    .cancel = &MariaDbCancel,
    // The SQLSTATE of max_statement_time too (HY018), with native 1317.
    .cancel_words = "Query execution was interrupted",
};

inline std::string PostgresBytes(const std::string &hex) {
    return "decode('" + hex + "', 'hex')";
}
inline std::string HexLiteral(const std::string &hex) {
    return "X'" + hex + "'";
}
inline std::string PostgresRaise(const std::string &word) {
    return "DO $$ BEGIN RAISE EXCEPTION '" + word + "'; END $$";
}
inline std::string MariaDbSignal(const std::string &word) {
    return "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '" + word + "'";
}
inline std::string UnknownTable(const std::string &word) {
    return "SELECT * FROM " + word;
}

inline const Driver kPostgres = {
    .name = "PostgreSQL",
    .variable = "TESSORIN_TEST_PG",
    .provider = nullptr,
    // psqlodbc declares varchar without a length as its MaxVarcharSize (255).
    .types = {"smallint", "integer", "bigint", "real", "double precision", "numeric(12,4)", "numeric(40,2)",
              "date", "time", "timestamp", "boolean", "varchar(40)", "text", "varchar", 255, "bytea",
              nullptr},
    .true_literal = "true",
    .false_literal = "false",
    .binary_literal = &PostgresBytes,
    // psqlodbc numbers every server error 1 and a refused login 101.
    .syntax_native = 1,
    .syntax_words = "syntax error",
    .unknown_table_native = 1,
    .duplicate_key_native = 1,
    .duplicate_key_words = "duplicate key",
    .syntax_is_class_42 = true,
    .failing_with = &PostgresRaise,
    .refused_key = "PWD",
    .refused_value = "Not-The-Password-8821",
    .refused_native = 101,
    .refused_words = "password authentication failed",
    .endless_query = "SELECT pg_sleep(10)",
    .bounds_commands = true,
    .half_second_query = "SELECT pg_sleep(0.5)",
    .cancel = &kPostgresCancel,
    .comment_that_runs = nullptr,
    .beyond_bmp = true,
    .real_vt = platform::VT_R4,
    .decimal_vt = platform::VT_DECIMAL,
    // psqlodbc reports booleans as characters ("1", "0") unless BoolsAsChar=0.
    .boolean_vt = platform::VT_BSTR,
};

inline const Driver kMariaDb = {
    .name = "MariaDB",
    .variable = "TESSORIN_TEST_MARIADB",
    .provider = nullptr,
    // REAL is DOUBLE there; FLOAT is the single-precision type.
    .types = {"SMALLINT", "INTEGER", "BIGINT", "FLOAT", "DOUBLE", "DECIMAL(12,4)", "DECIMAL(40,2)", "DATE",
              "TIME", "DATETIME(6)", "BIT(1)", "VARCHAR(40) CHARACTER SET utf8mb4",
              "LONGTEXT CHARACTER SET utf8mb4", nullptr, 0, "LONGBLOB", "BIGINT UNSIGNED"},
    .true_literal = "b'1'",
    .false_literal = "b'0'",
    .binary_literal = &HexLiteral,
    .syntax_native = 1064,
    .syntax_words = "error in your SQL syntax",
    .unknown_table_native = 1146,
    .duplicate_key_native = 1062,
    .duplicate_key_words = "Duplicate entry",
    .syntax_is_class_42 = true,
    .failing_with = &MariaDbSignal,
    .refused_key = "PWD",
    .refused_value = "Not-The-Password-8821",
    .refused_native = 1045,
    .refused_words = "Access denied",
    .endless_query = "SELECT SLEEP(10)",
    .bounds_commands = true,
    .half_second_query = "SELECT SLEEP(0.5)",
    .cancel = &kMariaDbCancel,
    .comment_that_runs = "/*!40101 SELECT tsr_no_such_column */",
    .beyond_bmp = true,
    .real_vt = platform::VT_R4,
    .decimal_vt = platform::VT_DECIMAL,
    .boolean_vt = platform::VT_BOOL,
};

inline const Driver kSqliteOdbc = {
    .name = "SQLiteOdbc",
    .variable = "TESSORIN_TEST_SQLITEODBC",
    .provider = nullptr,
    // SQLite keeps to no declared size.
    .types = {"smallint", "integer", "bigint", "real", "double", "numeric(12,4)", "numeric(40,2)", "date",
              "time", "timestamp", "boolean", "varchar(40)", "text", "varchar(40)", 40, "blob", nullptr},
    .true_literal = "1",
    .false_literal = "0",
    .binary_literal = &HexLiteral,
    // Every SQLite error is SQLSTATE HY000 with SQLite's own result code.
    .syntax_native = 1,
    .syntax_words = "syntax error",
    .unknown_table_native = 1,
    .duplicate_key_native = 19,
    .duplicate_key_words = "UNIQUE constraint failed",
    .syntax_is_class_42 = false,
    .failing_with = &UnknownTable,
    .refused_key = "Database",
    .refused_value = "/nonexistent-tessorin-folder/refused.db",
    .refused_native = 14,
    .refused_words = "connect failed",
    .endless_query = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c",
    // It accepts SQL_ATTR_QUERY_TIMEOUT and keeps 0: nothing ends a statement.
    .bounds_commands = false,
    .half_second_query = nullptr,
    .cancel = nullptr,
    .comment_that_runs = nullptr,
    .beyond_bmp = false,
    // The driver reports REAL and NUMERIC columns as SQL_DOUBLE.
    .real_vt = platform::VT_R8,
    .decimal_vt = platform::VT_R8,
    .boolean_vt = platform::VT_BOOL,
};

// The native provider over libpq, on the same server as kPostgres: what
// differs is its own numbering and its real booleans.
inline const Driver kPostgresNative = [] {
    Driver native = kPostgres;
    native.name = "PostgreSQLNative";
    native.variable = "TESSORIN_TEST_PG_NATIVE";
    native.provider = u"PostgreSQL";
    // The SQLSTATE read in base 36: 42601, 42P01, 23505, 28P01.
    native.syntax_native = 6819553;
    native.unknown_table_native = 6844177;
    native.duplicate_key_native = 3505685;
    native.refused_key = "Password";
    native.refused_native = 3764881;
    native.boolean_vt = platform::VT_BOOL;
    return native;
}();

// The native provider over Connector/C, on the same server as kMariaDb: the
// server's own numbers, as the ODBC driver passes them on.
inline const Driver kMariaDbNative = [] {
    Driver native = kMariaDb;
    native.name = "MariaDBNative";
    native.variable = "TESSORIN_TEST_MARIADB_NATIVE";
    native.provider = u"MariaDB";
    native.refused_key = "Password";
    native.year_99_timestamp = u"0099-12-31 23:59:58.250000";  // DATETIME(6) as the server writes it
    return native;
}();

inline const Driver *const kDrivers[] = {&kPostgres, &kMariaDb, &kSqliteOdbc, &kPostgresNative,
                                         &kMariaDbNative};
// Those whose login waits on a server across TCP, which may never answer.
inline const Driver *const kTcpDrivers[] = {&kPostgres, &kMariaDb, &kPostgresNative, &kMariaDbNative};

inline std::string DriverName(const ::testing::TestParamInfo<const Driver *> &info) {
    return info.param->name;
}

// Ends a test of a row whose provider this build leaves out.
#define TESSORIN_SKIP_UNBUILT_PROVIDER(driver)                                       \
    if ((driver).provider && !::tessorin::platform::FindProvider((driver).provider)) \
    GTEST_SKIP() << (driver).name << ": this build has no such provider"

// The connection string in `variable`; the test fails without it.
inline std::string ConnectionStringFrom(const char *variable) {
    const char *value = std::getenv(variable);
    if (!value || !*value) {
        ADD_FAILURE() << variable << " is not set: run the ODBC tests through ./test.sh, which starts the "
                      << "servers and sets it";
        return {};
    }
    return value;
}

// A table name no other test, and no other process running the same test,
// uses at the same time.
inline std::string TableName(std::string_view tag) {
    return "tsr_" + std::string(tag) + "_" + std::to_string(ProcessId());
}

// 5,000 UTF-16 units, non-ASCII all along; with `beyond_bmp` also a character
// of two units that the 4,096-unit reads of the provider split in two.
inline std::u16string LongText(bool beyond_bmp) {
    std::u16string text;
    const std::u16string_view pattern = u"Ёлка café ü №";
    while (text.size() < 5000) text.append(pattern.substr(0, std::min(pattern.size(), 5000 - text.size())));
    if (beyond_bmp) text.replace(4094, 2, u"\U0001F384");
    return text;
}

}  // namespace tessorin::testing::odbc
