// The PostgreSQL provider through the platform's interfaces, against the
// throwaway server of ./test.sh: value types by the columns' type OIDs, the
// session the provider sets up, and how notices, errors and several
// statements in one text reach the Errors collection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ado/connection_string.h"
#include "platform/com/error_info.h"
#include "support/library.h"
#include "support/postgresql_server.h"

namespace tessorin::testing::postgresql {
namespace {

using platform::Connection;
using platform::DB_E_ABORTLIMITREACHED;
using platform::DB_E_ERRORSINCOMMAND;
using platform::E_FAIL;
using platform::HRESULT;
using platform::Recordset;
using platform::RefPtr;
using platform::S_OK;
using platform::ScopedVariant;
using platform::ToUtf8;

// SQLSTATEs read in base 36, as the provider numbers its entries.
constexpr std::int32_t kSyntaxError = 6819553;            // 42601
constexpr std::int32_t kUndefinedTable = 6844177;         // 42P01
// A worked case: 22012 is 2 * 1679616 + 2 * 46656 + 0 * 1296 + 1 * 36 + 2 = 3452582.
constexpr std::int32_t kDivisionByZero = 3452582;         // 22012
constexpr std::int32_t kUniqueViolation = 3505685;        // 23505
constexpr std::int32_t kInsufficientPrivilege = 6818257;  // 42501
constexpr std::int32_t kRaiseException = 41990401;        // P0001
// 01000 is 1 * 36^3 = 46656. Read the same way 00000 would be 0, so a NOTICE sent under that state
// is expected with this number instead.
constexpr std::int32_t kWarning = 46656;                  // 01000, and 00000 counted as it
constexpr std::int32_t kQueryCanceled = 8724712;          // 57014
constexpr std::int32_t kConnectionFailure = 373254;       // 08006

bool Contains(const std::u16string &text, const std::string &part) {
    return ToUtf8(text).find(part) != std::string::npos;
}

// Each test starts with a connection of its own from SetUp. If that fails, the assertion there
// keeps the test body from running, so bodies use `connection_` without checking it.
class PostgresProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection_ = Connect();
        ASSERT_TRUE(connection_);
    }

    // The first field of the first row of `query`, described.
    std::string First(Connection &connection, const std::string &query) {
        RefPtr<Recordset> rows;
        const HRESULT hr = Query(connection, query, rows);
        EXPECT_EQ(hr, S_OK) << query << ": " << ToUtf8(ReadErrors(connection).description);
        // After a failed query there may be no recordset to read. The word returned matches no
        // described value, so the caller's comparison fails as well and the test goes on.
        if (hr != S_OK) return "failed";
        ScopedVariant value;
        EXPECT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
        return Describe(value.Get());
    }
    std::string First(const std::string &query) { return First(*connection_, query); }

    RefPtr<Connection> connection_;
};

// Describe puts the variant's type before its value, so each case checks both. An int8 is i4 when
// 32 bits hold it, as -42, and text when they do not. A date is a date from year 100 to year 9999
// and the server's text outside, and a time falls on 1899-12-30.
TEST_F(PostgresProviderTest, ValuesFollowTheColumnsTypeOid) {
    // A decimal holds 96 bits and 28 places. 79228162514264337593543950335 is 2^96 - 1 and fits,
    // while one more comes as text. Trailing zeros may go to make a value fit: 1.5 with 30 places
    // keeps 28, and .00 is dropped from the largest value. Twenty-nine significant places would
    // lose a digit, so that value comes as text.
    const struct {
        const char *expression;
        const char *expected;
    } cases[] = {
        {"'-12'::int2", "i2 -12"},
        {"(-2147483648)::int4", "i4 -2147483648"},
        {"'-42'::int8", "i4 -42"},
        {"'-9007199254740993'::int8", "text -9007199254740993"},
        {"'-9223372036854775808'::int8", "text -9223372036854775808"},
        {"'1.5'::float4", "r4 1.5"},
        {"'3.4028235e38'::float4", "r4 3.4028235e+38"},
        {"'-Infinity'::float4", "r4 -inf"},
        {"'-2.25'::float8", "r8 -2.25"},
        {"0.1::float8", "r8 0.1"},
        {"0.1::float8 + 0.2::float8",
         "r8 0.30000000000000004"},  // every digit, as extra_float_digits=3 gives
        {"'1e300'::float8", "r8 1e+300"},
        {"'Infinity'::float8", "r8 inf"},
        {"'NaN'::float8", "r8 nan"},
        {"'5e-324'::float8", "r8 5e-324"},  // the least subnormal
        {"'1e-45'::float4", "r4 1e-45"},
        {"'-12345.6789'::numeric(12,4)", "decimal -12345.6789"},
        {"7::numeric(12,4)", "decimal 7.0000"},  // the column's scale kept
        {"0.000::numeric", "decimal 0.000"},
        {"'-0.0000000000000000000000000001'::numeric", "decimal -0.0000000000000000000000000001"},
        {"'1.500000000000000000000000000000'::numeric(40,30)", "decimal 1.5000000000000000000000000000"},
        {"'0.12345678901234567890123456789'::numeric", "text 0.12345678901234567890123456789"},
        {"79228162514264337593543950335::numeric", "decimal 79228162514264337593543950335"},
        {"79228162514264337593543950335.00::numeric", "decimal 79228162514264337593543950335"},
        {"79228162514264337593543950336::numeric", "text 79228162514264337593543950336"},
        {"'NaN'::numeric", "text NaN"},
        {"'Infinity'::numeric", "text Infinity"},
        {"'-Infinity'::numeric", "text -Infinity"},
        {"true", "bool true"},
        {"false", "bool false"},
        {"'2015-03-07'::date", "date 2015-03-07 00:00:00.000"},
        {"'1899-12-29'::date", "date 1899-12-29 00:00:00.000"},
        {"'0100-01-01'::date", "date 0100-01-01 00:00:00.000"},
        {"'0099-12-31'::date", "text 0099-12-31"},
        {"'0044-03-15 BC'::date", "text 0044-03-15 BC"},
        {"'10000-01-01'::date", "text 10000-01-01"},
        {"'infinity'::date", "text infinity"},
        {"'-infinity'::date", "text -infinity"},
        {"'13:45:30.25'::time", "date 1899-12-30 13:45:30.250"},
        {"'24:00'::time", "text 24:00:00"},
        {"'2024-02-29 23:59:58.25'::timestamp", "date 2024-02-29 23:59:58.250"},
        {"'1899-12-29 06:00:00'::timestamp", "date 1899-12-29 06:00:00.000"},
        {"'9999-12-31 23:59:59.75'::timestamp", "date 9999-12-31 23:59:59.750"},
        {"'0099-12-31 23:59:58.25'::timestamp", "text 0099-12-31 23:59:58.25"},
        {"'-infinity'::timestamp", "text -infinity"},
        {"'2024-02-29 23:59:58.25+03'::timestamptz", "date 2024-02-29 20:59:58.250"},  // in UTC
        {"'1800-01-01 00:00:00+05:53:28'::timestamptz", "date 1799-12-31 18:06:32.000"},
        {"'infinity'::timestamptz", "text infinity"},
        {"'12:34:56.789+05:30'::timetz", "text 12:34:56.789+05:30"},
        {"interval '1 year 2 mons 3 days 04:05:06.5'", "text 1 year 2 mons 3 days 04:05:06.5"},
        {"'Ёлка café \U0001F384'::text", "text Ёлка café \U0001F384"},
        {"''::text", "text "},
        {"'v'::varchar(40)", "text v"},
        {"'x'::char(3)", "text x  "},
        {"'nm'::name", "text nm"},
        {"'5'::\"char\"", "text 5"},
        {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "text a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {"'{\"b\":1,\"a\":[2]}'::json", "text {\"b\":1,\"a\":[2]}"},
        {"'{\"b\":1,\"a\":[2]}'::jsonb", "text {\"a\": [2], \"b\": 1}"},
        {"'10.0.0.1/8'::inet", "text 10.0.0.1/8"},
        {"ARRAY[1, 2]", "text {1,2}"},
        {"42::oid", "text 42"},
        {"'\\x00ff10'::bytea", "bytes 00ff10"},
        {"''::bytea", "bytes "},
        {"NULL::int4", "null"},
        {"NULL::numeric", "null"},
        {"NULL::timestamptz", "null"},
        {"NULL::text", "null"},
        {"NULL::bytea", "null"},
    };
    for (const auto &k : cases) {
        // Names the expression in a failure, as every case shares the same expectation line.
        SCOPED_TRACE(k.expression);
        EXPECT_EQ(First(std::string("SELECT ") + k.expression), k.expected);
    }
}

// The server describes a column of a domain type by the base type's OID, so the value must arrive
// as i4 like any int4, with no lookup of the domain.
TEST_F(PostgresProviderTest, ADomainReadsAsItsBaseType) {
    const std::string domain = UniqueName("positive");
    // The leading DROP clears a domain that an interrupted run may have left. IF EXISTS makes its
    // absence a notice, and a notice does not fail the call.
    ASSERT_EQ(ExecuteAll(*connection_, "DROP DOMAIN IF EXISTS " + domain + "; CREATE DOMAIN " + domain +
                                           " AS int4 CHECK (VALUE > 0)"),
              S_OK)
        << ToUtf8(ReadErrors(*connection_).description);
    EXPECT_EQ(First("SELECT 5::" + domain), "i4 5");
    EXPECT_EQ(ExecuteAll(*connection_, "DROP DOMAIN " + domain), S_OK);
}

// The provider sets up the session on connecting, and a later SET by the host overrides it. In the
// time zone case 23:59:58.25+03 is 20:59:58.25 in UTC, and five and a half hours more make it
// 02:29:58.25 on 1 March. With extra_float_digits at 0 the sum comes rounded to 0.3.
TEST_F(PostgresProviderTest, WhatTheHostSetsInTheSessionGoverns) {
    const struct {
        const char *setting;
        const char *expression;
        const char *expected;
    } cases[] = {
        {"", "current_setting('DateStyle') LIKE 'ISO,%' AND current_setting('TimeZone') = 'UTC'",
         "bool true"},
        {"SET TimeZone = 'Asia/Kolkata'", "'2024-02-29 23:59:58.25+03'::timestamptz",
         "date 2024-03-01 02:29:58.250"},
        // Dates the provider cannot read come as the server wrote them.
        {"SET DateStyle = 'SQL, DMY'", "'2015-03-07'::date", "text 07/03/2015"},
        {"SET bytea_output = escape", "'\\x00ff10'::bytea", "bytes 00ff10"},
        {"SET extra_float_digits = 0", "0.1::float8 + 0.2::float8", "r8 0.3"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.setting);
        // A fresh connection for each case, because a SET lasts for the session and would carry
        // into the next case.
        RefPtr<Connection> connection = Connect();
        ASSERT_TRUE(connection);
        // The first case sends an empty text, which must succeed, and then looks at the settings
        // the provider itself made.
        ASSERT_EQ(ExecuteAll(*connection, std::string(k.setting)), S_OK);
        EXPECT_EQ(First(*connection, std::string("SELECT ") + k.expression), k.expected);
    }
}

// Sets a variable for the test's span and puts back what was there.
class ScopedVariable {
public:
    // Not explicit, so that an array of these can be filled from braced pairs without copying. The
    // name is kept as a pointer and must outlive the object, as a literal does.
    ScopedVariable(const char *name, const std::string &value) : name_(name) {
        // The old value is copied before setenv, which may overwrite or release what getenv
        // returned. An empty optional means the variable was unset, which differs from being set
        // to an empty string.
        if (const char *old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // A copy would restore the variable twice, the first time while the other object still counts
    // on its value.
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;
    ~ScopedVariable() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

// The variables are ones libpq reads to fill in what a connection string leaves out. Most hold a
// value that would fail the login or show up in the session. The two passwords are the right one,
// so only a login that ignores them can fail for want of a password.
TEST_F(PostgresProviderTest, PgVariablesFillNoKeyAndSteerNoSetting) {
    TempDir dir;
    const std::string server = ServerString();
    const std::optional<platform::ConnectionString> parsed =
        platform::ConnectionString::Parse(platform::FromUtf8(server));
    ASSERT_TRUE(parsed);
    const std::string password = ToUtf8(parsed->Get(u"Password").value_or(u""));
    // A password file that would let the login in, were it read.
    const std::string pgpass = dir.File("pgpass");
    {
        FILE *file = std::fopen(pgpass.c_str(), "w");
        ASSERT_TRUE(file);
        // The four asterisks match any host, port, database and user, so the line would apply to
        // whatever login is tried.
        std::fprintf(file, "*:*:*:*:%s\n", password.c_str());
        std::fclose(file);
        // libpq ignores a password file that group or others can access. Without this mode the
        // file would go unread for that reason, and the test would prove nothing.
        chmod(pgpass.c_str(), 0600);
    }
    // The fixture's connection was opened before these were set, so the checks below use new ones.
    // The array is destroyed after the connections declared below it, so the variables hold for
    // their whole life.
    const ScopedVariable variables[] = {
        {"PGHOST", "/nonexistent"},
        {"PGPORT", "1"},
        {"PGDATABASE", "postgres"},
        {"PGUSER", "tessorin_admin"},
        {"PGPASSWORD", password},
        {"PGPASSFILE", pgpass},
        {"PGOPTIONS", "-c search_path=tsr_steered"},
        {"PGAPPNAME", "steered"},
        {"PGSSLMODE", "require"},  // the server has no TLS: would fail the login
        {"PGCONNECT_TIMEOUT", "not a number"},
        {"PGCLIENTENCODING", "LATIN1"},
        {"PGTARGETSESSIONATTRS", "standby"},  // would refuse the primary
        {"PGDATESTYLE", "SQL"},
        {"PGTZ", "Asia/Kolkata"},
    };

    RefPtr<Connection> connection = Connect();
    ASSERT_TRUE(connection);
    // Every setting is read in one row, with bars between. concat_ws skips nulls but not empty
    // strings, so the empty application_name shows as two spaces between two bars.
    EXPECT_EQ(
        First(
            *connection,
            "SELECT concat_ws(' | ', current_user, current_database(), current_setting('application_name'), "
            "current_setting('search_path'), current_setting('client_encoding'), "
            "current_setting('DateStyle'), current_setting('TimeZone'))"),
        "text tessorin | tessorin_test |  | \"$user\", public | UTF8 | ISO, MDY | UTC");

    // Without a Password the login finds none: neither PGPASSWORD nor the file.
    RefPtr<Connection> without;
    // Created apart from the open, so that the object outlives the failed login and its errors can
    // still be read.
    ASSERT_EQ(platform::postgresql::CreatePostgresConnection(without), S_OK);
    EXPECT_EQ(OpenWith(*without, ToUtf8(parsed->Without({u"Password"}))), E_FAIL);
    EXPECT_TRUE(Contains(ReadErrors(*without).description, "no password supplied"))
        << ToUtf8(ReadErrors(*without).description);
}

// One block raises a notice, a warning and an exception. It runs first as a plain command and then
// as a query, as both paths must collect the same entries.
TEST_F(PostgresProviderTest, NoticesAndTheErrorBecomeEntriesInOrder) {
    const std::string text =
        "DO $$ BEGIN RAISE NOTICE 'first'; RAISE WARNING 'second'; RAISE EXCEPTION 'third'; END $$";
    const struct {
        std::int32_t native;
        const char *starts;
    } expected[] = {
        {kWarning, "NOTICE:  00000: first"},
        {kWarning, "WARNING:  01000: second"},
        {kRaiseException, "ERROR:  P0001: third"},
    };
    RefPtr<Recordset> rows;
    for (const auto &run :
         std::vector<std::function<HRESULT()>>{[&] { return ExecuteAll(*connection_, text); },
                                               [&] { return Query(*connection_, text, rows); }}) {
        EXPECT_EQ(run(), E_FAIL);
        // `rows` is shared by both runs and starts empty, so this also shows that the failed query
        // handed out no recordset.
        EXPECT_FALSE(rows);
        const std::vector<ErrorEntryView> entries = ErrorEntries(*connection_);
        // Still three after the second run, so a failing call replaces the earlier entries and
        // does not add to them.
        ASSERT_EQ(entries.size(), std::size(expected));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(expected[i].starts);
            EXPECT_EQ(entries[i].native, expected[i].native);
            EXPECT_EQ(entries[i].number, E_FAIL);
            // rfind with position 0 can match only at the start, so this is a test of the prefix.
            EXPECT_EQ(ToUtf8(entries[i].description).rfind(expected[i].starts, 0), 0u)
                << ToUtf8(entries[i].description);
            EXPECT_FALSE(Contains(entries[i].description, "LOCATION")) << ToUtf8(entries[i].description);
        }
        EXPECT_EQ(TakeErrorDescription(), entries.back().description) << "the error, not a notice";
    }
    // A call that succeeds leaves the failure's entries, its notices dropped.
    EXPECT_EQ(ExecuteAll(*connection_, "DO $$ BEGIN RAISE NOTICE 'fine'; END $$"), S_OK);
    EXPECT_EQ(ErrorEntries(*connection_).size(), std::size(expected));
}

TEST_F(PostgresProviderTest, AFloodOfNoticesKeepsTheFirstAndLastAroundACount) {
    // 100 first, the count of the 800 between, 100 last, then the error the host reads.
    const std::string text =
        "DO $$ BEGIN FOR i IN 1..1000 LOOP RAISE NOTICE 'n%', i; END LOOP; RAISE EXCEPTION 'last'; END $$";
    EXPECT_EQ(ExecuteAll(*connection_, text), E_FAIL);
    const std::vector<ErrorEntryView> entries = ErrorEntries(*connection_);
    // 100 first notices, 1 entry for the count, 100 last notices and 1 error make 202. Of the 1000
    // raised, 1000 - 200 = 800 are left out, so index 100 holds the count and index 101 holds
    // n901.
    ASSERT_EQ(entries.size(), 202u);
    const struct {
        std::size_t at;
        const char *text;
    } expected[] = {
        {0, "NOTICE:  00000: n1"},
        {99, "NOTICE:  00000: n100"},
        {100,
         "NOTICE:  01000: 800 notices came here; they are left out, as the provider keeps only a "
         "call's first and last ones."},
        {101, "NOTICE:  00000: n901"},
        {200, "NOTICE:  00000: n1000"},
        {201, "ERROR:  P0001: last"},
    };
    for (const auto &k : expected) {
        SCOPED_TRACE(k.text);
        // Only the beginning is compared, since the server's entries may go on after the message.
        EXPECT_EQ(ToUtf8(entries[k.at].description).substr(0, std::string_view(k.text).size()), k.text);
    }
    EXPECT_EQ(entries[100].native, kWarning);
    EXPECT_EQ(entries[201].native, kRaiseException);
    EXPECT_EQ(TakeErrorDescription(), entries.back().description);
}

// The provider exchanges text with the server in UTF-8, so a session left in another encoding
// would garble it. The call that changes it must fail, and the session must be usable again
// straight after.
TEST_F(PostgresProviderTest, AClientEncodingOtherThanUtf8IsSetBackAndTheCallFails) {
    const std::string table = UniqueName("encoding");
    ASSERT_EQ(ExecuteAll(*connection_, "CREATE TABLE " + table + " (t text)"), S_OK);
    // The change can come from a SET alone, from a SET in front of other statements, or from a
    // function whose false argument makes it last for the session. The second and third also
    // produce rows, which the failed call must withhold.
    const struct {
        const char *name;
        std::string text;
        bool rows;
    } cases[] = {
        {"a SET alone", "SET client_encoding = 'LATIN1'", false},
        {"a SET before rows of the same call", "SET client_encoding TO 'WIN1251'; SELECT 'Пуэр'", true},
        {"set_config", "SELECT set_config('client_encoding', 'LATIN1', false)", true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        RefPtr<Recordset> rows;
        EXPECT_EQ(k.rows ? Query(*connection_, k.text, rows) : ExecuteAll(*connection_, k.text), E_FAIL);
        EXPECT_FALSE(rows);
        EXPECT_TRUE(Contains(TakeErrorDescription().value_or(u""), "client_encoding")) << "says what it did";
        EXPECT_EQ(First("SHOW client_encoding"), "text UTF8");
        // The text the next statement sends is stored as it was written.
        ASSERT_EQ(
            ExecuteAll(*connection_, "DELETE FROM " + table + "; INSERT INTO " + table + " VALUES ('Пуэр')"),
            S_OK);
        // Four characters show that the text was taken as UTF-8. Its letters have two bytes each,
        // so a session left in LATIN1 would have stored and counted eight.
        EXPECT_EQ(First("SELECT char_length(t) || ' ' || t FROM " + table), "text 4 Пуэр");
    }
    EXPECT_EQ(ExecuteAll(*connection_, "DROP TABLE " + table), S_OK);
}

// In these cases class 42 gives DB_E_ERRORSINCOMMAND and the other classes give E_FAIL. The 42501
// is raised by the statement itself, which shows that the state decides and not where the error
// arose.
TEST_F(PostgresProviderTest, StatusAndNumberFollowTheSqlstate) {
    const std::string table = UniqueName("keys");
    // The row 1 stays for the whole test, so the duplicate insert fails in both runs of its case.
    ASSERT_EQ(ExecuteAll(*connection_, "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                                           " (id int PRIMARY KEY); INSERT INTO " + table + " VALUES (1)"),
              S_OK);
    const struct {
        const char *name;
        std::string statement;
        const char *sqlstate;
        std::int32_t native;
        HRESULT status;
    } cases[] = {
        {"syntax error", "SELEC 1", "42601", kSyntaxError, DB_E_ERRORSINCOMMAND},
        {"unknown table", "SELECT * FROM " + table + "_missing", "42P01", kUndefinedTable,
         DB_E_ERRORSINCOMMAND},
        {"class 42 raised", "DO $$ BEGIN RAISE EXCEPTION 'no' USING ERRCODE = '42501'; END $$", "42501",
         kInsufficientPrivilege, DB_E_ERRORSINCOMMAND},
        {"division by zero", "SELECT 1/0", "22012", kDivisionByZero, E_FAIL},
        {"duplicate key", "INSERT INTO " + table + " VALUES (1)", "23505", kUniqueViolation, E_FAIL},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        RefPtr<Recordset> rows;
        for (const auto &run :
             std::vector<std::function<HRESULT()>>{[&] { return ExecuteAll(*connection_, k.statement); },
                                                   [&] { return Query(*connection_, k.statement, rows); }}) {
            EXPECT_EQ(run(), k.status);
            const std::vector<ErrorEntryView> entries = ErrorEntries(*connection_);
            // A single entry in each run shows that nothing is left over from the case or run
            // before.
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].native, k.native);
            EXPECT_EQ(entries[0].number, k.status);
            // The state is sought between its separators, so digits elsewhere in the message
            // cannot match by chance.
            EXPECT_TRUE(Contains(entries[0].description, std::string(":  ") + k.sqlstate + ": "))
                << ToUtf8(entries[0].description);
            EXPECT_EQ(TakeErrorDescription(), entries[0].description);
        }
        EXPECT_FALSE(rows);
    }
    EXPECT_EQ(ExecuteAll(*connection_, "DROP TABLE " + table), S_OK);
}

TEST_F(PostgresProviderTest, ATextOfSeveralStatementsRunsAsPostgresRunsIt) {
    const std::string t = UniqueName("several");
    // Counts on the same connection, so it sees the table as the case's own session left it.
    const auto count = [&] { return First("SELECT count(*)::int4 FROM " + t); };
    // In the first case the cursor shows rows 1 and 2 although the table ends with three, as its
    // SELECT ran before the last INSERT. After a COMMIT only what follows it is undone, which
    // leaves 1 row. In the last case n = 1 and n = 2 give 5 and 10, then n = 3 divides by zero,
    // and the two good rows are not handed out.
    const struct {
        const char *name;
        bool cursor;
        std::string text;
        HRESULT status;
        const char *rows;   // the cursor's, described row by row
        const char *after;  // count() of the table afterwards
    } cases[] = {
        {"a cursor takes the first result with columns, and every statement runs", true,
         "INSERT INTO " + t + " VALUES (1), (2); SELECT a FROM " + t +
             " ORDER BY a; SELECT 'second'; INSERT INTO " + t + " VALUES (3)",
         S_OK, "i4 1,i4 2,", "i4 3"},
        // One implicit transaction: what ran before the failure is undone.
        {"a failure half way", false,
         "INSERT INTO " + t + " VALUES (1); SELECT 1/0; INSERT INTO " + t + " VALUES (2)", E_FAIL, "",
         "i4 0"},
        {"a failure after a COMMIT", false,
         "BEGIN; INSERT INTO " + t + " VALUES (1); COMMIT; INSERT INTO " + t + " VALUES (2); SELECT 1/0",
         E_FAIL, "", "i4 1"},
        {"a cursor whose later statement fails", true, "SELECT 1; SELECT 1/0", E_FAIL, "", "i4 0"},
        {"a cursor whose rows fail half way", true, "SELECT 10 / (3 - n) FROM generate_series(1, 5) n",
         E_FAIL, "", "i4 0"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // The table is made anew for each case, so the count afterwards comes from that case's
        // statements alone.
        ASSERT_EQ(ExecuteAll(*connection_, "DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (a int4)"),
                  S_OK);
        RefPtr<Recordset> rows;
        EXPECT_EQ(k.cursor ? Query(*connection_, k.text, rows) : ExecuteAll(*connection_, k.text), k.status)
            << ToUtf8(ReadErrors(*connection_).description);
        if (k.status != S_OK) {
            EXPECT_EQ(ReadErrors(*connection_).native, kDivisionByZero);
            EXPECT_FALSE(rows);
        }
        std::string walked;
        // Without a recordset the loop does not run and `walked` stays empty, as the failing cases
        // and the plain commands expect. `eof` is fetched anew before each row, so an empty
        // recordset is not read.
        for (platform::VARIANT_BOOL eof = platform::VARIANT_FALSE;
             rows && rows->get_EOF(&eof) == S_OK && !eof;) {
            ScopedVariant value;
            ASSERT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
            walked += Describe(value.Get()) + ",";
            ASSERT_EQ(rows->MoveNext(), S_OK);
        }
        EXPECT_EQ(walked, k.rows);
        EXPECT_EQ(count(), k.after);
    }
    ScopedVariant affected;
    // The INSERT changes three rows and the UPDATE two, those holding 2 and 3. The expected 2
    // therefore tells the last count from the first and from their sum of 5. The table is empty at
    // this point, as the last case left it.
    EXPECT_EQ(ExecuteAll(*connection_,
                         "INSERT INTO " + t + " VALUES (1), (2), (3); UPDATE " + t + " SET a = 0 WHERE a > 1",
                         affected.Ptr()),
              S_OK);
    EXPECT_EQ(affected.Get().lVal, 2) << "what the last statement changed";
    EXPECT_EQ(ExecuteAll(*connection_, "DROP TABLE " + t), S_OK);
}

// Continues a stopped server process however the test ends.
class Stopped {
public:
    // SIGSTOP cannot be caught or ignored, so the process stays silent with its connection still
    // open, which looks to the client like a server that hangs.
    explicit Stopped(pid_t pid) : pid_(pid) { EXPECT_EQ(kill(pid_, SIGSTOP), 0); }
    // Not copyable, so that one object answers for the process and a copy's end cannot continue it
    // early.
    Stopped(const Stopped &) = delete;
    Stopped &operator=(const Stopped &) = delete;
    ~Stopped() { kill(pid_, SIGCONT); }

private:
    pid_t pid_;
};

// A sleep of 5 seconds runs under a limit of 1. Left alone, the server cancels the statement and
// the session goes on. Frozen, it cannot reply, so the client has to give up by itself, and the
// connection is lost with it. Both ways return the same status, and the entries tell them apart.
TEST_F(PostgresProviderTest, CommandTimeoutEndsACommandWhetherTheServerAnswersOrNot) {
    const struct {
        const char *name;
        bool freeze;  // the server process stopped: its own statement_timeout cannot answer
        std::int32_t native;
        const char *account;
        const char *host_reads;
        bool works_after;
    } cases[] = {
        {"the server's statement_timeout", false, kQueryCanceled,
         "ERROR:  57014: canceling statement due to statement timeout",
         "The command timed out after 1 second.", true},
        {"a server that says nothing", true, DB_E_ABORTLIMITREACHED,
         "The server stopped answering; the connection to it is closed.",
         "The command timed out after 1 second and the server stopped answering; the connection to it is "
         "closed.",
         false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        RefPtr<Connection> connection = Connect(";Command Timeout=1");
        ASSERT_TRUE(connection);
        const std::string pid = First(*connection, "SELECT pg_backend_pid()");
        // Checked before the number is used. Had the query failed, the text would be "failed",
        // atoi would read "led" as 0, and kill with 0 would stop the test's own process group.
        ASSERT_EQ(pid.rfind("i4 ", 0), 0u);
        std::optional<Stopped> stopped;
        // Skips the three characters of "i4 ", so "i4 1234" gives 1234.
        if (k.freeze) stopped.emplace(std::atoi(pid.c_str() + 3));
        EXPECT_EQ(ExecuteAll(*connection, "SELECT pg_sleep(5)"), DB_E_ABORTLIMITREACHED);
        // The process is continued once the timed command has returned, so nothing after this
        // waits on a frozen server. Should an assertion end the test earlier, the destructor does
        // the same.
        stopped.reset();
        // The account of what ended it, then ours, which the host reads.
        const std::vector<ErrorEntryView> entries = ErrorEntries(*connection);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].native, k.native) << ToUtf8(entries[0].description);
        EXPECT_EQ(ToUtf8(entries[0].description), k.account);
        EXPECT_EQ(entries[1].native, DB_E_ABORTLIMITREACHED);
        EXPECT_EQ(ToUtf8(entries[1].description), k.host_reads);
        EXPECT_EQ(TakeErrorDescription(), entries[1].description);
        RefPtr<Recordset> rows;
        if (k.works_after) {
            EXPECT_EQ(Query(*connection, "SELECT 1", rows), S_OK) << "the connection still works";
        } else {
            // Given up: every later call fails at once, and it still closes.
            EXPECT_EQ(Query(*connection, "SELECT 1", rows), E_FAIL);
            EXPECT_EQ(ReadErrors(*connection).native, kConnectionFailure);
        }
        // Close must succeed on the connection that was given up as well as on the working one.
        EXPECT_EQ(connection->Close(), S_OK);
    }
}

// A statement_timeout of the host's own ends a command as the server words it, never as the library's
// bound; with Command Timeout=0 the library sets none, and the role's applies.
TEST_F(PostgresProviderTest, TheServersOwnStatementTimeoutIsNoCommandTimeout) {
    RefPtr<Connection> connection = Connect(";Command Timeout=30");
    ASSERT_TRUE(connection);
    // The host's 300 ms run out long before the library's 30 seconds. The status is the one a
    // command timeout gives, so only the text and the number below show whose limit it was.
    EXPECT_EQ(ExecuteAll(*connection, "SET statement_timeout = '300ms'; SELECT pg_sleep(3)"),
              DB_E_ABORTLIMITREACHED);
    const std::u16string reads = TakeErrorDescription().value_or(u"");
    // The whole text is compared, so an added sentence about a command timeout would fail here.
    EXPECT_EQ(ToUtf8(reads), "ERROR:  57014: canceling statement due to statement timeout");
    EXPECT_EQ(ErrorEntries(*connection).back().native, kQueryCanceled);

    RefPtr<Connection> unbounded = Connect(";Command Timeout=0");
    ASSERT_TRUE(unbounded);
    // For PostgreSQL 0 means no limit. It is read from the session itself, which shows what is in
    // force there after connecting.
    EXPECT_EQ(First(*unbounded, "SHOW statement_timeout"), "text 0");
}

}  // namespace
}  // namespace tessorin::testing::postgresql
