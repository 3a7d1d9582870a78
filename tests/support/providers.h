// The providers the shared suites run against, one row each: the built-in
// SQLite provider, three ODBC drivers and the native PostgreSQL and MariaDB
// providers, each described by what differs between them: how it spells the types, what
// numbers its errors carry, which SQL types it reports, what bounds a
// command. A new provider gets every shared suite by adding a row. The
// servers' connection strings come from the environment that ./test.sh sets
// up around its throwaway servers; SQLite's database is a file of the test's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/ado/provider.h"
#include "platform/com/variant.h"
#include "platform/text/utf.h"
#include "support/test_platform.h"

namespace tessorin::testing::providers {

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

// What one value of a column type should come back as.
struct Expected {
    platform::VARTYPE vt;
    double number = 0;               // VT_I2, VT_I4, VT_R4, VT_R8, VT_DATE, VT_BOOL
    std::u16string text = {};        // VT_BSTR
    platform::DECIMAL decimal = {};  // VT_DECIMAL
    std::string bytes = {};          // VT_ARRAY | VT_UI1
};
inline Expected Number(platform::VARTYPE vt, double n) {
    return {vt, n};
}
inline Expected Text(std::u16string t) {
    return {platform::VT_BSTR, 0, std::move(t)};
}
inline Expected Bytes(std::string b) {
    return {platform::VT_ARRAY | platform::VT_UI1, 0, {}, {}, std::move(b)};
}

// Days and the fraction of a day, as an OLE date: before 1899-12-30 the
// fraction counts away from zero as the days do.
constexpr double Ole(double days, int hours, int minutes, double seconds) {
    const double time = (hours * 3600 + minutes * 60 + seconds) / 86400.0;
    return days < 0 ? days - time : days + time;
}
inline constexpr double k20240229 = 45351;

// A value only one provider's typing gives: a column of `type` holding `literal`.
struct ValueCase {
    const char *name;
    const char *type;
    const char *literal;
    Expected expected;
};
// The same through the exports: the text a host reads.
struct TextCase {
    const char *name;
    const char *type;
    const char *literal;
    const char *text;
};

struct ProviderRow {
    const char *name;  // in test names
    // The environment variable with its connection string; null for a
    // provider whose database is a file the test makes (see RowDatabase).
    const char *variable;
    // The built-in provider its connection string names, null for an ODBC driver;
    // a build without that provider (libpq is Linux-only) skips the row.
    const char16_t *provider;
    ColumnTypes types;
    const char *true_literal;
    const char *false_literal;
    std::string (*binary_literal)(const std::string &hex);
    const char *char_length;  // the function that counts a text's characters

    // Native error numbers and words of the provider's own messages.
    std::int32_t syntax_native;
    const char *syntax_words;
    std::int32_t unknown_table_native;
    const char *unknown_table_words;  // before the table's name
    std::int32_t unknown_column_native;
    const char *unknown_column_words;   // before the column's name
    std::int32_t duplicate_key_native;  // of a primary key
    std::int32_t unique_native;         // of a UNIQUE column
    const char *duplicate_key_words;    // of both
    // A statement that fails only as it runs (an integer overflow), its number and words.
    const char *overflow_query;
    std::int32_t overflow_native;
    const char *overflow_words;
    // A statement the server refuses before running it (SQLSTATE 42xxx, or
    // one SQLite cannot prepare) fails with DB_E_ERRORSINCOMMAND.
    bool syntax_is_class_42;
    // Its messages are the engine's words with nothing around them, so that
    // the words above and the name they are about make the whole text.
    bool bare_messages;
    // A failure leaves the provider's one entry: no driver adds its own.
    bool one_record_per_failure;
    // A failing statement whose message holds all of `word` (120 characters).
    std::string (*failing_with)(const std::string &word);

    // A login the server refuses: `refused_key` set to `refused_value`.
    const char *refused_key;
    const char *refused_value;
    std::int32_t refused_native;
    const char *refused_words;

    // A statement that never ends, and whether the Command Timeout ends it:
    // the driver honours SQL_ATTR_QUERY_TIMEOUT, or the provider has the
    // server (or the engine) bound the session.
    const char *endless_query;
    bool bounds_commands;
    // A statement that takes half a second; null where there is none, or
    // nothing is bounded.
    const char *half_second_query;
    // Null where another session cannot cancel one.
    const Cancel *cancel;
    // A comment its server runs (MySQL's /*! */), failing on the column
    // tsr_no_such_column; null where there is none.
    const char *comment_that_runs;
    // Execute runs every statement of a text of several in order, stopping at
    // the first that fails; a cursor open runs them up to the first with columns.
    bool runs_batches;

    // Text beyond the Basic Multilingual Plane survives the driver manager
    // (not for a driver without the wide API: unixODBC converts through UCS-2).
    bool beyond_bmp;
    // The VARIANT types its SQL types lead to where providers differ.
    platform::VARTYPE smallint_vt;
    platform::VARTYPE real_vt;
    platform::VARTYPE decimal_vt;        // a decimal with a fraction
    platform::VARTYPE whole_decimal_vt;  // a decimal holding a whole number
    // What the 40-digit decimal comes back as where no VT_DECIMAL holds it.
    double wide_decimal_r8;
    platform::VARTYPE boolean_vt;
    // A timestamp of the year 99 ('0099-12-31 23:59:58.25'), which VT_DATE
    // cannot hold, as its text: the provider's ISO rendering, or the server's.
    const char16_t *year_99_timestamp = u"0099-12-31 23:59:58.25";
    // Values and host texts that only this provider's typing gives.
    std::span<const ValueCase> own_values;
    std::span<const TextCase> own_texts;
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

// SQLite types each value, not the column: what its declared type makes of
// texts and numbers no server would store there.
inline const ValueCase kSqliteValues[] = {
    {"integer in a REAL column", "REAL", "3", Number(platform::VT_R8, 3)},
    {"datetime in lower case", "datetime", "'2024-02-29 13:45'",
     Number(platform::VT_DATE, Ole(k20240229, 13, 45, 0))},
    {"DATETIME with T", "DATETIME", "'2024-02-29T13:45:30'",
     Number(platform::VT_DATE, Ole(k20240229, 13, 45, 30))},
    {"TIMESTAMP(3) with fraction", "TIMESTAMP(3)", "'2024-02-29 13:45:30.250'",
     Number(platform::VT_DATE, Ole(k20240229, 13, 45, 30.25))},
    {"TIME hours and minutes", "TIME", "'13:45'", Number(platform::VT_DATE, Ole(0, 13, 45, 0))},
    {"TIME with fraction", "TIME", "'23:59:59.5'", Number(platform::VT_DATE, Ole(0, 23, 59, 59.5))},
    {"a fraction that rounds past 9999", "DATETIME", "'9999-12-31 23:59:59.99999'",
     Number(platform::VT_DATE, Ole(2958465, 23, 59, 59))},
    {"DATE holding words", "DATE", "'next tuesday'", Text(u"next tuesday")},
    {"DATE holding 29 Feb of 2023", "DATE", "'2023-02-29'", Text(u"2023-02-29")},
    {"DATE with a zone", "DATETIME", "'2024-02-29 13:45:30Z'", Text(u"2024-02-29 13:45:30Z")},
    {"DATE with a bare dot", "DATETIME", "'2024-02-29 13:45:30.'", Text(u"2024-02-29 13:45:30.")},
    {"DATE holding an integer", "DATE", "20240229", Number(platform::VT_I4, 20240229)},
    {"BOOLEAN 2", "BOOLEAN", "2", Number(platform::VT_I4, 2)},
    {"BIT 1", "BIT", "1", Number(platform::VT_BOOL, platform::VARIANT_TRUE)},
    {"INTEGER 1", "INTEGER", "1", Number(platform::VT_I4, 1)},
};
inline const TextCase kSqliteTexts[] = {
    {"words in a datetime column", "datetime", "'soon'", "soon"},
    {"BOOLEAN 2", "boolean", "2", "2"},
    {"a fraction of a second rounding to the next day", "datetime", "'2024-02-29T23:59:59.6'",
     "2024.03.01 00:00:00"},
};

// The built-in provider over SQLite's own library.
inline const ProviderRow kSqlite = {
    .name = "SQLite",
    .variable = nullptr,
    .provider = u"SQLite",
    // SQLite keeps to no declared size.
    .types = {"smallint", "integer", "bigint", "real", "double", "numeric(12,4)", "numeric(40,2)", "date",
              "time", "timestamp", "boolean", "varchar(40)", "text", "varchar(40)", 40, "blob", nullptr},
    .true_literal = "1",
    .false_literal = "0",
    .binary_literal = &HexLiteral,
    .char_length = "length",
    // SQLite's extended result codes.
    .syntax_native = 1,
    .syntax_words = "near \"SELEC\": syntax error",
    .unknown_table_native = 1,
    .unknown_table_words = "no such table: ",
    .unknown_column_native = 1,
    .unknown_column_words = "no such column: ",
    .duplicate_key_native = 1555,  // SQLITE_CONSTRAINT_PRIMARYKEY
    .unique_native = 2067,         // SQLITE_CONSTRAINT_UNIQUE
    .duplicate_key_words = "UNIQUE constraint failed: ",
    .overflow_query = "SELECT abs(-9223372036854775807 - 1)",
    .overflow_native = 1,
    .overflow_words = "integer overflow",
    .syntax_is_class_42 = true,
    .bare_messages = true,
    .one_record_per_failure = true,
    .failing_with = &UnknownTable,
    .refused_key = "Data Source",
    .refused_value = "/nonexistent-tessorin-folder/refused.db",
    .refused_native = 14,  // SQLITE_CANTOPEN
    .refused_words = "unable to open database file",
    // Counts for ever: the work is all in the step that takes the one row.
    .endless_query = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c",
    .bounds_commands = true,
    .half_second_query = nullptr,
    .cancel = nullptr,
    .comment_that_runs = nullptr,
    .runs_batches = true,
    .beyond_bmp = true,
    .smallint_vt = platform::VT_I4,
    .real_vt = platform::VT_R8,
    .decimal_vt = platform::VT_R8,
    .whole_decimal_vt = platform::VT_I4,
    .wide_decimal_r8 = 12345678901234567890123456789012345678.25,
    .boolean_vt = platform::VT_BOOL,
    .own_values = kSqliteValues,
    .own_texts = kSqliteTexts,
};

inline const ProviderRow kPostgres = {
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
    .char_length = "char_length",
    // psqlodbc numbers every server error 1 and a refused login 101.
    .syntax_native = 1,
    .syntax_words = "syntax error",
    .unknown_table_native = 1,
    .unknown_table_words = "relation \"",
    .unknown_column_native = 1,
    .unknown_column_words = "column \"",
    .duplicate_key_native = 1,
    .unique_native = 1,
    .duplicate_key_words = "duplicate key",
    .overflow_query = "SELECT 9223372036854775807 + 1",
    .overflow_native = 1,
    .overflow_words = "bigint out of range",
    .syntax_is_class_42 = true,
    .bare_messages = false,
    .one_record_per_failure = false,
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
    .runs_batches = false,
    .beyond_bmp = true,
    .smallint_vt = platform::VT_I2,
    .real_vt = platform::VT_R4,
    .decimal_vt = platform::VT_DECIMAL,
    .whole_decimal_vt = platform::VT_DECIMAL,
    .wide_decimal_r8 = 0,
    // psqlodbc reports booleans as characters ("1", "0") unless BoolsAsChar=0.
    .boolean_vt = platform::VT_BSTR,
    .own_values = {},
    .own_texts = {},
};

// MariaDB's TIME is a duration, ±838:59:59: past a day or below zero no time of day holds it.
inline const ValueCase kMariaDbValues[] = {
    {"TIME past a day", "TIME", "'838:59:59'", Text(u"838:59:59")},
    {"negative TIME", "TIME", "'-01:00:00'", Text(u"-01:00:00")},
    {"TIME within a day", "TIME(2)", "'23:59:59.25'", Number(platform::VT_DATE, Ole(0, 23, 59, 59.25))},
};

inline const ProviderRow kMariaDb = {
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
    .char_length = "char_length",
    .syntax_native = 1064,
    .syntax_words = "error in your SQL syntax",
    .unknown_table_native = 1146,
    .unknown_table_words = "",
    .unknown_column_native = 1054,
    .unknown_column_words = "Unknown column '",
    .duplicate_key_native = 1062,
    .unique_native = 1062,
    .duplicate_key_words = "Duplicate entry",
    .overflow_query = "SELECT 9223372036854775807 + 1",
    .overflow_native = 1690,
    .overflow_words = "out of range",
    .syntax_is_class_42 = true,
    .bare_messages = false,
    .one_record_per_failure = false,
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
    .runs_batches = false,
    .beyond_bmp = true,
    .smallint_vt = platform::VT_I2,
    .real_vt = platform::VT_R4,
    .decimal_vt = platform::VT_DECIMAL,
    .whole_decimal_vt = platform::VT_DECIMAL,
    .wide_decimal_r8 = 0,
    .boolean_vt = platform::VT_BOOL,
    .own_values = kMariaDbValues,
    .own_texts = {},
};

inline const ProviderRow kSqliteOdbc = {
    .name = "SQLiteOdbc",
    .variable = "TESSORIN_TEST_SQLITEODBC",
    .provider = nullptr,
    // SQLite keeps to no declared size.
    .types = {"smallint", "integer", "bigint", "real", "double", "numeric(12,4)", "numeric(40,2)", "date",
              "time", "timestamp", "boolean", "varchar(40)", "text", "varchar(40)", 40, "blob", nullptr},
    .true_literal = "1",
    .false_literal = "0",
    .binary_literal = &HexLiteral,
    .char_length = "length",
    // Every SQLite error is SQLSTATE HY000 with SQLite's own result code.
    .syntax_native = 1,
    .syntax_words = "syntax error",
    .unknown_table_native = 1,
    .unknown_table_words = "no such table: ",
    .unknown_column_native = 1,
    .unknown_column_words = "no such column: ",
    .duplicate_key_native = 19,
    .unique_native = 19,
    .duplicate_key_words = "UNIQUE constraint failed",
    .overflow_query = "SELECT abs(-9223372036854775807 - 1)",
    .overflow_native = 1,
    .overflow_words = "integer overflow",
    .syntax_is_class_42 = false,
    .bare_messages = false,
    .one_record_per_failure = false,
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
    .runs_batches = false,
    .beyond_bmp = false,
    .smallint_vt = platform::VT_I2,
    // The driver reports REAL and NUMERIC columns as SQL_DOUBLE.
    .real_vt = platform::VT_R8,
    .decimal_vt = platform::VT_R8,
    .whole_decimal_vt = platform::VT_R8,
    // libsqliteodbc reads a REAL back through SQLite's text of 15 digits.
    .wide_decimal_r8 = 1.23456789012346e37,
    .boolean_vt = platform::VT_BOOL,
    .own_values = {},
    .own_texts = {},
};

// The native provider over libpq, on the same server as kPostgres: what
// differs is its own numbering and its real booleans.
inline const ProviderRow kPostgresNative = [] {
    ProviderRow native = kPostgres;
    native.name = "PostgreSQLNative";
    native.variable = "TESSORIN_TEST_PG_NATIVE";
    native.provider = u"PostgreSQL";
    // The SQLSTATE read in base 36: 42601, 42P01, 42703, 23505, 22003, 28P01.
    native.syntax_native = 6819553;
    native.unknown_table_native = 6844177;
    native.unknown_column_native = 6820851;
    native.duplicate_key_native = 3505685;
    native.unique_native = 3505685;
    native.overflow_native = 3452547;
    native.refused_key = "Password";
    native.refused_native = 3764881;
    native.boolean_vt = platform::VT_BOOL;
    return native;
}();

// The native provider over Connector/C, on the same server as kMariaDb: the
// server's own numbers, as the ODBC driver passes them on.
inline const ProviderRow kMariaDbNative = [] {
    ProviderRow native = kMariaDb;
    native.name = "MariaDBNative";
    native.variable = "TESSORIN_TEST_MARIADB_NATIVE";
    native.provider = u"MariaDB";
    native.refused_key = "Password";
    native.year_99_timestamp = u"0099-12-31 23:59:58.250000";  // DATETIME(6) as the server writes it
    return native;
}();

inline const ProviderRow *const kProviders[] = {&kSqlite,     &kPostgres,       &kMariaDb,
                                                &kSqliteOdbc, &kPostgresNative, &kMariaDbNative};
// Those whose login waits on a server across TCP, which may never answer.
inline const ProviderRow *const kTcpProviders[] = {&kPostgres, &kMariaDb, &kPostgresNative, &kMariaDbNative};

inline std::string RowName(const ::testing::TestParamInfo<const ProviderRow *> &info) {
    return info.param->name;
}
// The row's name where GoogleTest shows a parameter, not its address.
inline void PrintTo(const ProviderRow *row, std::ostream *out) {
    *out << row->name;
}

// Ends a test of a row whose provider this build leaves out.
#define TESSORIN_SKIP_UNBUILT_PROVIDER(row)                                    \
    if ((row).provider && !::tessorin::platform::FindProvider((row).provider)) \
    GTEST_SKIP() << (row).name << ": this build has no such provider"

// The connection string in `variable`; the test fails without it.
inline std::string ConnectionStringFrom(const char *variable) {
    const char *value = std::getenv(variable);
    if (!value || !*value) {
        ADD_FAILURE() << variable << " is not set: run the server tests through ./test.sh, which starts the "
                      << "servers and sets it";
        return {};
    }
    return value;
}

// The database of a row for as long as a test runs: a server's, named by the
// environment, or a file in a folder of its own, removed with it.
class RowDatabase {
public:
    explicit RowDatabase(const ProviderRow &row) {
        if (row.variable) {
            connection_string_ = ConnectionStringFrom(row.variable);
            return;
        }
        folder_ = MakeTemporaryFolder("tessorin-provider");
        connection_string_ = "Provider=" + platform::ToUtf8(row.provider) +
                             ";Data Source=" + (folder_ / "provider.db").string();
    }
    RowDatabase(const RowDatabase &) = delete;
    RowDatabase &operator=(const RowDatabase &) = delete;
    ~RowDatabase() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    const std::string &ConnectionString() const { return connection_string_; }

private:
    std::filesystem::path folder_;
    std::string connection_string_;
};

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

}  // namespace tessorin::testing::providers
