// Every provider through the platform's interfaces, one row of
// support/providers.h each: what a host's text cannot show (whole values,
// value types, statuses).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/ado/connection_string.h"
#include "platform/ado/provider.h"
#include "platform/com/error_info.h"
#include "platform/providers/odbc/factory.h"
#include "platform/providers/statement_connection.h"
#include "platform/text/utf.h"
#include "support/platform_calls.h"
#include "support/providers.h"
#include "support/test_platform.h"

namespace tessorin::testing::providers {
namespace {

// The connection object of the provider a string names (ODBC when it names none),
// as the data-access layer's own Open would pick it.
platform::HRESULT CreateProviderConnection(const std::string &connection_string,
                                           platform::RefPtr<platform::Connection> &connection) {
    const std::optional<platform::ConnectionString> parsed =
        platform::ConnectionString::Parse(platform::FromUtf8(connection_string));
    const std::u16string name =
        parsed ? parsed->Get(u"Provider").value_or(std::u16string(platform::kDefaultProvider))
               : std::u16string(platform::kDefaultProvider);
    const platform::ProviderFactory create = platform::FindProvider(name);
    return create ? create(connection) : platform::E_FAIL;
}

using platform::adExecuteNoRecords;
using platform::adLockReadOnly;
using platform::adOpenStatic;
using platform::adStateClosed;
using platform::adStateOpen;
using platform::BSTR;
using platform::BstrView;
using platform::Connection;
using platform::DECIMAL;
using platform::Errors;
using platform::Failed;
using platform::Field;
using platform::Fields;
using platform::FromUtf8;
using platform::HRESULT;
using platform::Recordset;
using platform::RefPtr;
using platform::S_OK;
using platform::ScopedBstr;
using platform::ScopedVariant;
using platform::ToUtf8;
using platform::VARIANT;
using platform::VARTYPE;

// Every entry of the connection's Errors, in order: native error and text.
std::vector<std::pair<std::int32_t, std::u16string>> EntriesOf(Connection &connection) {
    std::vector<std::pair<std::int32_t, std::u16string>> entries;
    RefPtr<Errors> errors;
    std::int32_t count = 0;
    EXPECT_EQ(connection.get_Errors(errors), S_OK);
    EXPECT_EQ(errors->get_Count(&count), S_OK);
    for (std::int32_t i = 0; i < count; ++i) {
        RefPtr<platform::Error> entry;
        EXPECT_EQ(errors->get_Item(Index(i), entry), S_OK);
        std::int32_t native = 0;
        ScopedBstr description;
        EXPECT_EQ(entry->get_NativeError(&native), S_OK);
        EXPECT_EQ(entry->get_Description(description.Out()), S_OK);
        entries.emplace_back(native, std::u16string(description.View()));
    }
    return entries;
}

HRESULT OpenWith(Connection &connection, const std::string &connection_string) {
    return connection.Open(Bstr(connection_string).Get(), nullptr, nullptr, platform::adConnectUnspecified);
}

class ProviderTest : public ::testing::TestWithParam<const ProviderRow *> {
protected:
    void SetUp() override {
        TESSORIN_SKIP_UNBUILT_PROVIDER(*GetParam());
        database_.emplace(*GetParam());
        connection_string_ = database_->ConnectionString();
        ASSERT_FALSE(connection_string_.empty());
        connection_ = Connect();
        ASSERT_TRUE(connection_);
        table_ = TableName("provider");
        ASSERT_EQ(ExecuteAll(*connection_, "DROP TABLE IF EXISTS " + table_), S_OK);
    }
    void TearDown() override {
        if (table_.empty()) return;  // skipped, or failed before any table
        RefPtr<Connection> connection =
            connection_ && StateOf(*connection_) == adStateOpen ? connection_ : Connect();
        if (connection) ExecuteAll(*connection, "DROP TABLE IF EXISTS " + table_);
        connection.Reset();
        connection_.Reset();  // before a database file goes
    }

    // A connection by the driver's string, with `more` pairs after it.
    RefPtr<Connection> Connect(const std::string &more = "") {
        RefPtr<Connection> connection;
        EXPECT_EQ(CreateProviderConnection(connection_string_, connection), S_OK);
        const HRESULT hr = OpenWith(*connection, connection_string_ + more);
        EXPECT_EQ(hr, S_OK) << ToUtf8(ReadErrors(*connection).description);
        return Failed(hr) ? RefPtr<Connection>() : connection;
    }
    RefPtr<Recordset> Rows(const std::string &query) {
        RefPtr<Recordset> rows;
        EXPECT_EQ(Query(*connection_, query, rows), S_OK)
            << query << ": " << ToUtf8(ReadErrors(*connection_).description);
        return rows;
    }
    // The one table of a test, made anew.
    void MakeTable(const std::string &columns) {
        ASSERT_EQ(ExecuteAll(*connection_, "DROP TABLE IF EXISTS " + table_), S_OK);
        ASSERT_EQ(ExecuteAll(*connection_, "CREATE TABLE " + table_ + " (" + columns + ")"), S_OK)
            << ToUtf8(ReadErrors(*connection_).description);
    }

    // The test's table: id and name, three rows of them.
    void MakeThreeRows() {
        MakeTable(std::string("id integer, name ") + GetParam()->types.varchar);
        ASSERT_EQ(ExecuteAll(*connection_,
                             "INSERT INTO " + table_ + " VALUES (1, 'one'), (2, 'two'), (3, 'three')"),
                  S_OK)
            << ToUtf8(ReadErrors(*connection_).description);
    }
    // The status of a statement the server refuses before running it.
    HRESULT StatementError() const {
        return GetParam()->syntax_is_class_42 ? platform::DB_E_ERRORSINCOMMAND : platform::E_FAIL;
    }
    // The first column of the only row of `query`, as an integer.
    std::int32_t ScalarOf(Connection &connection, const std::string &query) {
        RefPtr<Recordset> rows;
        EXPECT_EQ(Query(connection, query, rows), S_OK)
            << query << ": " << ToUtf8(ReadErrors(connection).description);
        if (!rows) return -1;
        ScopedVariant value;
        EXPECT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
        EXPECT_EQ(value.Get().vt, platform::VT_I4);
        return value.Get().lVal;
    }

    static platform::VARIANT_BOOL EofOf(Recordset &rows) {
        platform::VARIANT_BOOL eof = 1;
        EXPECT_EQ(rows.get_EOF(&eof), S_OK);
        return eof;
    }
    // The name column (the second) of the current row.
    static std::string NameAt(Recordset &rows) {
        ScopedVariant value;
        EXPECT_EQ(ValueAt(rows, 1, value.Ptr()), S_OK);
        return value.Get().vt == platform::VT_BSTR ? ToUtf8(BstrView(value.Get().bstrVal)) : "?";
    }
    // A message holds the provider's `words` and, where `named`, the `object`
    // they are about; a bare message is exactly the two.
    void ExpectWords(const std::string &text, const std::string &words, const std::string &object,
                     bool named) const {
        if (GetParam()->bare_messages) {
            EXPECT_EQ(text, words + object);
            return;
        }
        EXPECT_NE(text.find(words), std::string::npos) << text;
        if (named) {
            EXPECT_NE(text.find(object), std::string::npos) << text;
        }
    }

    std::optional<RowDatabase> database_;  // outlives the connections
    std::string connection_string_;
    RefPtr<Connection> connection_;
    std::string table_;
};

TEST_P(ProviderTest, LongValuesComeWhole) {
    const ProviderRow &d = *GetParam();
    MakeTable(std::string("body ") + d.types.text + ", bytes " + d.types.binary);
    // Past two of the provider's 4,096-unit reads, a pair split at the first.
    const std::u16string text = LongText(d.beyond_bmp) + LongText(false);
    std::string bytes(30000, '\0'), hex;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 % 256);
        static constexpr char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[static_cast<unsigned char>(bytes[i]) >> 4];
        hex += kDigits[static_cast<unsigned char>(bytes[i]) & 15];
    }
    ASSERT_EQ(ExecuteAll(*connection_, "INSERT INTO " + table_ + " VALUES ('" + ToUtf8(text) + "', " +
                                           d.binary_literal(hex) + ")"),
              S_OK)
        << ToUtf8(ReadErrors(*connection_).description);

    RefPtr<Recordset> rows = Rows("SELECT body, bytes FROM " + table_);
    ASSERT_TRUE(rows);
    ScopedVariant body, data;
    ASSERT_EQ(ValueAt(*rows, 0, body.Ptr()), S_OK);
    ASSERT_EQ(ValueAt(*rows, 1, data.Ptr()), S_OK);
    ASSERT_EQ(body.Get().vt, platform::VT_BSTR);
    const std::u16string_view got = BstrView(body.Get().bstrVal);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "first difference at unit "
                             << std::mismatch(got.begin(), got.end(), text.begin(), text.end()).first -
                                    got.begin();
    ASSERT_EQ(data.Get().vt, platform::VT_ARRAY | platform::VT_UI1);
    ASSERT_EQ(data.Get().parray->elementCount, bytes.size());
    EXPECT_EQ(std::memcmp(data.Get().parray->data, bytes.data(), bytes.size()), 0);
}

std::string HexOf(const std::string &bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

TEST_P(ProviderTest, ValuesPastWhatTheirColumnsDeclareComeWholeInTheirRows) {
    const ProviderRow &d = *GetParam();
    constexpr std::int32_t kRows = 600;
    const char *tag_type = d.types.undersized_text ? d.types.undersized_text : d.types.varchar;
    MakeTable(std::string("n integer, body ") + d.types.text + ", tag " + tag_type + ", bytes " +
              d.types.binary);
    ASSERT_EQ(ExecuteAll(*connection_, "INSERT INTO " + table_ +
                                           " WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s "
                                           "WHERE n < " +
                                           std::to_string(kRows) + ") SELECT n, 'short', 'tag', " +
                                           d.binary_literal("01") + " FROM s"),
              S_OK)
        << ToUtf8(ReadErrors(*connection_).description);

    // Long values at both ends and about the edges of the provider's blocks,
    // each of its own row. Past 8,190 units: psqlodbc's size for text.
    auto long_text = [&](std::int32_t n) {
        return FromUtf8("row " + std::to_string(n) + " ") + LongText(d.beyond_bmp) +
               LongText(false).substr(0, 4000);
    };
    auto long_bytes = [](std::int32_t n) {
        std::string bytes(20000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + n) % 256);
        return bytes;
    };
    const std::int32_t long_rows[] = {1, 255, 256, 257, 300, kRows};
    auto is_long = [&](std::int32_t n) {
        return std::find(std::begin(long_rows), std::end(long_rows), n) != std::end(long_rows);
    };
    // Tags about the declared size and twice it (a character may take two
    // units), from row 2 on.
    std::vector<std::u16string> edge_tags;
    if (const std::int32_t declared = d.types.undersized_declares; declared > 0) {
        for (const std::int32_t length : {declared - 1, declared, declared + 1, 2 * declared - 1,
                                          2 * declared, 2 * declared + 1, 2 * declared + 2}) {
            std::u16string tag = FromUtf8("r" + std::to_string(edge_tags.size() + 2) + ":");
            tag.resize(static_cast<std::size_t>(length), u'x');
            edge_tags.push_back(tag);
        }
    }
    auto tag_of = [&](std::int32_t n) -> std::u16string {
        if (is_long(n) && d.types.undersized_text) return long_text(n);
        if (n >= 2 && static_cast<std::size_t>(n - 2) < edge_tags.size()) return edge_tags[n - 2];
        return u"tag";
    };
    for (std::size_t i = 0; i < edge_tags.size(); ++i)
        ASSERT_EQ(ExecuteAll(*connection_, "UPDATE " + table_ + " SET tag = '" + ToUtf8(edge_tags[i]) +
                                               "' WHERE n = " + std::to_string(i + 2)),
                  S_OK)
            << ToUtf8(ReadErrors(*connection_).description);
    for (const std::int32_t n : long_rows) {
        const std::string text = ToUtf8(long_text(n));
        std::string set = "body = '" + text + "', bytes = " + d.binary_literal(HexOf(long_bytes(n)));
        if (d.types.undersized_text) set += ", tag = '" + text + "'";
        ASSERT_EQ(
            ExecuteAll(*connection_, "UPDATE " + table_ + " SET " + set + " WHERE n = " + std::to_string(n)),
            S_OK)
            << ToUtf8(ReadErrors(*connection_).description);
    }

    RefPtr<Recordset> rows = Rows("SELECT n, body, tag, bytes FROM " + table_ + " ORDER BY n");
    ASSERT_TRUE(rows);
    EXPECT_EQ(RecordCountOf(*rows), kRows);
    std::int32_t n = 1;
    for (platform::VARIANT_BOOL eof = platform::VARIANT_FALSE; rows->get_EOF(&eof) == S_OK && !eof; ++n) {
        SCOPED_TRACE("row " + std::to_string(n));
        ScopedVariant number, body, tag, bytes;
        ASSERT_EQ(ValueAt(*rows, 0, number.Ptr()), S_OK);
        ASSERT_EQ(ValueAt(*rows, 1, body.Ptr()), S_OK);
        ASSERT_EQ(ValueAt(*rows, 2, tag.Ptr()), S_OK);
        ASSERT_EQ(ValueAt(*rows, 3, bytes.Ptr()), S_OK);
        ASSERT_EQ(number.Get().vt, platform::VT_I4);
        ASSERT_EQ(number.Get().lVal, n);
        ASSERT_EQ(body.Get().vt, platform::VT_BSTR);
        ASSERT_EQ(tag.Get().vt, platform::VT_BSTR);
        ASSERT_EQ(bytes.Get().vt, platform::VT_ARRAY | platform::VT_UI1);
        const std::u16string text = is_long(n) ? long_text(n) : u"short";
        const std::string data = is_long(n) ? long_bytes(n) : std::string("\x01");
        ASSERT_TRUE(BstrView(body.Get().bstrVal) == text) << BstrView(body.Get().bstrVal).size() << " units";
        ASSERT_TRUE(BstrView(tag.Get().bstrVal) == tag_of(n))
            << BstrView(tag.Get().bstrVal).size() << " units";
        ASSERT_EQ(bytes.Get().parray->elementCount, data.size());
        ASSERT_EQ(std::memcmp(bytes.Get().parray->data, data.data(), data.size()), 0);
        ASSERT_EQ(rows->MoveNext(), S_OK);
    }
    EXPECT_EQ(n, kRows + 1);
}

void ExpectValue(const VARIANT &v, const Expected &e) {
    ASSERT_EQ(v.vt, e.vt);
    switch (e.vt) {
        case platform::VT_I2:
            EXPECT_EQ(v.iVal, e.number);
            break;
        case platform::VT_I4:
            EXPECT_EQ(v.lVal, e.number);
            break;
        case platform::VT_R4:
            EXPECT_EQ(v.fltVal, e.number);
            break;
        case platform::VT_R8:
            EXPECT_EQ(v.dblVal, e.number);
            break;
        case platform::VT_DATE: {
            EXPECT_NEAR(v.date, e.number, 1e-9);
            platform::SYSTEMTIME fields{};
            EXPECT_TRUE(platform::VariantTimeToSystemTime(v.date, &fields)) << "a date its fields can show";
            break;
        }
        case platform::VT_BOOL:
            EXPECT_EQ(v.boolVal, e.number);
            break;
        case platform::VT_BSTR:
            EXPECT_EQ(ToUtf8(BstrView(v.bstrVal)), ToUtf8(e.text));
            break;
        case platform::VT_DECIMAL:
            EXPECT_EQ(v.decVal.scale, e.decimal.scale);
            EXPECT_EQ(v.decVal.sign, e.decimal.sign);
            EXPECT_EQ(v.decVal.hi32, e.decimal.hi32);
            EXPECT_EQ(v.decVal.lo64, e.decimal.lo64);
            break;
        case platform::VT_ARRAY | platform::VT_UI1:
            ASSERT_NE(v.parray, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.parray->data), v.parray->elementCount),
                      e.bytes);
            break;
        default:
            break;
    }
}

TEST_P(ProviderTest, ValuesFollowTheColumnsSqlType) {
    const ProviderRow &d = *GetParam();
    const ColumnTypes &t = d.types;
    const bool exact_decimal = d.decimal_vt == platform::VT_DECIMAL;
    const bool char_booleans = d.boolean_vt == platform::VT_BSTR;
    std::u16string trees;  // 40 characters in 80 UTF-16 units
    for (int i = 0; i < 40; ++i) trees += u"\U0001F384";
    struct Case {
        const char *name;
        const char *type;
        std::string literal;
        Expected expected;
    };
    std::vector<Case> cases = {
        {"smallint", t.smallint, "-12", Number(d.smallint_vt, -12)},
        {"integer", t.integer, "-2147483648", Number(platform::VT_I4, -2147483648.0)},
        {"largest integer", t.integer, "2147483647", Number(platform::VT_I4, 2147483647)},
        {"bigint within 32 bits", t.bigint, "-42", Number(platform::VT_I4, -42)},
        {"bigint just past 32 bits", t.bigint, "2147483648", Text(u"2147483648")},
        {"bigint just below 32 bits", t.bigint, "-2147483649", Text(u"-2147483649")},
        {"bigint beyond 32 bits", t.bigint, "-9007199254740993", Text(u"-9007199254740993")},
        {"largest bigint", t.bigint, "9223372036854775807", Text(u"9223372036854775807")},
        {"smallest bigint", t.bigint, "-9223372036854775808", Text(u"-9223372036854775808")},
        {"unsigned bigint beyond 63 bits", t.unsigned_bigint, "18446744073709551615",
         Text(u"18446744073709551615")},
        {"real", t.real, "1.5", Number(d.real_vt, 1.5)},
        {"double", t.double_precision, "-2.25", Number(platform::VT_R8, -2.25)},
        {"decimal", t.decimal, "-12345.6789",
         exact_decimal ? Expected{platform::VT_DECIMAL, 0, {}, {4, platform::DECIMAL_NEG, 0, 123456789}}
                       : Number(platform::VT_R8, -12345.6789)},
        {"decimal of whole numbers keeps its scale", t.decimal, "7",
         exact_decimal ? Expected{platform::VT_DECIMAL, 0, {}, {4, 0, 0, 70000}}
                       : Number(d.whole_decimal_vt, 7)},
        {"decimal beyond 28 digits", t.wide_decimal, "12345678901234567890123456789012345678.25",
         exact_decimal ? Text(u"12345678901234567890123456789012345678.25")
                       : Number(platform::VT_R8, d.wide_decimal_r8)},
        {"date", t.date, "'2015-03-07'", Number(platform::VT_DATE, 42070)},
        // Before the year 100 no VT_DATE holds it.
        {"date of the year 1", t.date, "'0001-01-01'", Text(u"0001-01-01")},
        {"time", t.time, "'13:45:30'", Number(platform::VT_DATE, Ole(0, 13, 45, 30))},
        {"timestamp with a fraction", t.timestamp, "'2024-02-29 23:59:58.25'",
         Number(platform::VT_DATE, Ole(45351, 23, 59, 58.25))},
        {"timestamp of the year 99", t.timestamp, "'0099-12-31 23:59:58.25'", Text(d.year_99_timestamp)},
        {"timestamp before 1899-12-30", t.timestamp, "'1899-12-29 06:00:00.5'",
         Number(platform::VT_DATE, Ole(-1, 6, 0, 0.5))},
        {"the last second of 9999", t.timestamp, "'9999-12-31 23:59:59.9'",
         Number(platform::VT_DATE, Ole(2958465, 23, 59, 59.9))},
        {"the last fraction of the year 100's first day", t.timestamp, "'0100-01-01 23:59:59.99999'",
         Number(platform::VT_DATE, Ole(-657434, 23, 59, 59.99999))},
        // The double would round it to the day past the calendar.
        {"the last microsecond of 9999", t.timestamp, "'9999-12-31 23:59:59.999999'",
         Number(platform::VT_DATE, Ole(2958465, 23, 59, 59))},
        {"true", t.boolean, d.true_literal,
         char_booleans ? Text(u"1") : Number(platform::VT_BOOL, platform::VARIANT_TRUE)},
        {"false", t.boolean, d.false_literal,
         char_booleans ? Text(u"0") : Number(platform::VT_BOOL, platform::VARIANT_FALSE)},
        {"varchar", t.varchar, "'Ёлка café'", Text(u"Ёлка café")},
        {"varchar full of characters beyond U+FFFF", d.beyond_bmp ? t.varchar : nullptr,
         "'" + ToUtf8(trees) + "'", Text(trees)},
        {"empty varchar", t.varchar, "''", Text(u"")},
        // MariaDB's wide API drops one character from the end for each of these (low byte D8 to DB).
        {"varchar of characters whose low byte is D8 to DB", t.varchar, "'Último ÚÚÚÚabc ØÙ Ә ט ヘ 付'",
         Text(u"Último ÚÚÚÚabc ØÙ Ә ט ヘ 付")},
        {"text of characters whose low byte is D8 to DB", t.text, "'Último Pau-De-Arara ÛÛÛÛ'",
         Text(u"Último Pau-De-Arara ÛÛÛÛ")},
        {"text beyond the BMP", d.beyond_bmp ? t.text : nullptr, "'h\u00e9 \U0001F600'",
         Text(u"h\u00e9 \U0001F600")},
        {"empty text", t.text, "''", Text(u"")},
        {"date-like text in a text column", t.text, "'2024-02-29'", Text(u"2024-02-29")},
        {"binary", t.binary, d.binary_literal("00FF10"), Bytes(std::string("\x00\xff\x10", 3))},
        {"empty binary", t.binary, d.binary_literal(""), Bytes("")},
        {"null integer", t.integer, "NULL", {platform::VT_NULL}},
        {"null timestamp", t.timestamp, "NULL", {platform::VT_NULL}},
        {"null decimal", t.decimal, "NULL", {platform::VT_NULL}},
        {"null text", t.text, "NULL", {platform::VT_NULL}},
        {"null binary", t.binary, "NULL", {platform::VT_NULL}},
    };
    for (const ValueCase &own : d.own_values)
        cases.push_back({own.name, own.type, own.literal, own.expected});
    for (const auto &k : cases) {
        if (!k.type) continue;
        SCOPED_TRACE(k.name);
        MakeTable(std::string("x ") + k.type);
        ASSERT_EQ(ExecuteAll(*connection_, "INSERT INTO " + table_ + " VALUES (" + k.literal + ")"), S_OK)
            << ToUtf8(ReadErrors(*connection_).description);
        RefPtr<Recordset> rows = Rows("SELECT x FROM " + table_);
        ASSERT_TRUE(rows);
        ScopedVariant value;
        ASSERT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
        ExpectValue(value.Get(), k.expected);
    }
}

TEST_P(ProviderTest, ManyRowsCountExactlyWhicheverWayTheyAreFetched) {
    constexpr std::int32_t kRows = 600;  // past the blocks the provider asks for
    const std::string numbers = "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
                                std::to_string(kRows) + ") ";
    MakeTable(std::string("n integer, label ") + GetParam()->types.varchar);
    ASSERT_EQ(ExecuteAll(*connection_, "INSERT INTO " + table_ + " " + numbers + "SELECT n, 'row' FROM s"),
              S_OK)
        << ToUtf8(ReadErrors(*connection_).description);

    for (const char *columns : {"n, n * 2", "n, label"}) {
        SCOPED_TRACE(columns);
        RefPtr<Recordset> rows = Rows(std::string("SELECT ") + columns + " FROM " + table_ + " ORDER BY n");
        ASSERT_TRUE(rows);
        EXPECT_EQ(RecordCountOf(*rows), kRows);
        std::int32_t expected = 1;
        for (platform::VARIANT_BOOL eof = platform::VARIANT_FALSE; rows->get_EOF(&eof) == S_OK && !eof;
             ++expected) {
            ScopedVariant n;
            ASSERT_EQ(ValueAt(*rows, 0, n.Ptr()), S_OK);
            ASSERT_EQ(n.Get().vt, platform::VT_I4);
            ASSERT_EQ(n.Get().lVal, expected);
            ASSERT_EQ(rows->MoveNext(), S_OK);
        }
        EXPECT_EQ(expected, kRows + 1);
    }
}

TEST_P(ProviderTest, ExecuteReportsWhatTheLastStatementChanged) {
    struct Case {
        const char *name;
        std::string statement;
        std::int32_t changed;
    };
    std::vector<Case> cases = {
        {"insert of two rows", "INSERT INTO " + table_ + " VALUES (4), (5)", 2},
        {"update of two rows", "UPDATE " + table_ + " SET a = 0 WHERE a > 1", 2},
        // psqlodbc answers SQL_NO_DATA, the others success.
        {"update touching no row", "UPDATE " + table_ + " SET a = 0 WHERE a > 100", 0},
        {"delete touching no row", "DELETE FROM " + table_ + " WHERE a > 100", 0},
        {"a query", "SELECT a FROM " + table_, 0},
    };
    if (GetParam()->runs_batches) {
        const std::string insert = "INSERT INTO " + table_ + " VALUES (4), (5), (6); ";
        cases.insert(
            cases.end(),
            {
                {"an update after inserts", insert + "UPDATE " + table_ + " SET a = 0 WHERE a > 4", 2},
                {"a delete matching nothing after inserts",
                 insert + "DELETE FROM " + table_ + " WHERE a = 100", 0},
                {"a create after inserts", insert + "CREATE TABLE " + table_ + "_made (b integer)", 0},
                {"a query after inserts", insert + "SELECT a FROM " + table_, 0},
            });
    }
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        MakeTable("a integer");
        ASSERT_EQ(ExecuteAll(*connection_, "DROP TABLE IF EXISTS " + table_ + "_made"), S_OK);
        ASSERT_EQ(ExecuteAll(*connection_, "INSERT INTO " + table_ + " VALUES (1), (2), (3)"), S_OK);
        ScopedVariant affected;
        ASSERT_EQ(ExecuteAll(*connection_, k.statement, affected.Ptr()), S_OK)
            << ToUtf8(ReadErrors(*connection_).description);
        EXPECT_EQ(affected.Get().vt, platform::VT_I4);
        EXPECT_EQ(affected.Get().lVal, k.changed);
    }
    ASSERT_EQ(ExecuteAll(*connection_, "DROP TABLE IF EXISTS " + table_ + "_made"), S_OK);
}

TEST_P(ProviderTest, ExecuteRunsEveryStatementInOrder) {
    if (!GetParam()->runs_batches) GTEST_SKIP() << "the provider hands a text of several statements on whole";
    ScopedVariant affected;
    ASSERT_EQ(ExecuteAll(*connection_,
                         "CREATE TABLE " + table_ +
                             " (a integer);;\n"
                             "INSERT INTO " +
                             table_ +
                             " VALUES (1); -- a comment between statements\n"
                             "INSERT INTO " +
                             table_ + " SELECT a + 1 FROM " + table_ +
                             ";"
                             "/* the last one */ INSERT INTO " +
                             table_ + " SELECT a + 10 FROM " + table_ + ";  ",
                         affected.Ptr()),
              S_OK)
        << ToUtf8(ReadErrors(*connection_).description);
    EXPECT_EQ(affected.Get().vt, platform::VT_I4);
    EXPECT_EQ(affected.Get().lVal, 2);
    EXPECT_EQ(ScalarOf(*connection_, "SELECT count(*) FROM " + table_ + " WHERE a IN (1, 2, 11, 12)"), 4);
    EXPECT_EQ(ScalarOf(*connection_, "SELECT count(*) FROM " + table_), 4);
    EXPECT_EQ(ExecuteAll(*connection_, "  -- nothing but a comment\n ;"), S_OK);
}

TEST_P(ProviderTest, FailingStatementStopsTheRestAndKeepsTheEarlierOnes) {
    if (!GetParam()->runs_batches) GTEST_SKIP() << "the provider hands a text of several statements on whole";
    MakeTable("a integer");
    EXPECT_EQ(ExecuteAll(*connection_, "INSERT INTO " + table_ + " VALUES (1); INSERT INTO " + table_ +
                                           "_missing VALUES (2); INSERT INTO " + table_ + " VALUES (3)"),
              StatementError());
    EXPECT_EQ(ScalarOf(*connection_, "SELECT count(*) FROM " + table_ + " WHERE a = 1"), 1);
    EXPECT_EQ(ScalarOf(*connection_, "SELECT count(*) FROM " + table_), 1);
}

TEST_P(ProviderTest, SeveralStatementsRunUpToTheFirstWithColumns) {
    if (!GetParam()->runs_batches) GTEST_SKIP() << "the provider hands a text of several statements on whole";
    MakeThreeRows();
    RefPtr<Recordset> rows = Rows("INSERT INTO " + table_ + " VALUES (4, 'four'); SELECT count(*) FROM " +
                                  table_ + "; INSERT INTO " + table_ + " VALUES (5, 'five')");
    ASSERT_TRUE(rows);
    ScopedVariant value;
    ASSERT_EQ(ValueAt(*rows, 0, value.Ptr()), S_OK);
    EXPECT_EQ(value.Get().lVal, 4);
    EXPECT_EQ(ScalarOf(*connection_, "SELECT max(id) FROM " + table_), 4)
        << "the statement after the rows never ran";
}

TEST_P(ProviderTest, StatementWithoutColumnsGivesAClosedRecordset) {
    // A cursor open of a statement that makes the table: it runs, and gives no rows.
    RefPtr<Recordset> made = Rows("CREATE TABLE " + table_ + " (a integer)");
    ASSERT_TRUE(made);
    EXPECT_EQ(StateOf(*made), adStateClosed);
    EXPECT_EQ(ScalarOf(*connection_, "SELECT count(*) FROM " + table_), 0) << "the statement ran";
    {
        std::int32_t count = 0;
        platform::VARIANT_BOOL eof = 0;
        RefPtr<Fields> fields;
        EXPECT_EQ(made->get_RecordCount(&count), platform::ADO_E_OBJECT_CLOSED);
        EXPECT_EQ(made->MoveFirst(), platform::ADO_E_OBJECT_CLOSED);
        EXPECT_EQ(made->MoveNext(), platform::ADO_E_OBJECT_CLOSED);
        EXPECT_EQ(made->get_EOF(&eof), platform::ADO_E_OBJECT_CLOSED);
        EXPECT_EQ(made->get_Fields(fields), platform::ADO_E_OBJECT_CLOSED);
        EXPECT_EQ(made->Close(), platform::ADO_E_OBJECT_CLOSED);
    }

    ASSERT_EQ(ExecuteAll(*connection_, "INSERT INTO " + table_ + " VALUES (1), (2), (3)"), S_OK);
    for (std::int32_t options : {-1, 0}) {
        SCOPED_TRACE(options);
        RefPtr<Recordset> rows;
        ScopedVariant affected;
        ASSERT_EQ(connection_->Execute(Bstr("UPDATE " + table_ + " SET a = a + 10 WHERE a > 1").Get(),
                                       affected.Ptr(), options, rows),
                  S_OK);
        ASSERT_TRUE(rows);
        EXPECT_EQ(StateOf(*rows), adStateClosed);
        EXPECT_EQ(affected.Get().lVal, 2);
    }
    RefPtr<Recordset> rows = Rows("DELETE FROM " + table_ + " WHERE a > 20");
    ASSERT_TRUE(rows);
    EXPECT_EQ(StateOf(*rows), adStateClosed);
    EXPECT_EQ(rows->MoveFirst(), platform::ADO_E_OBJECT_CLOSED);

    RefPtr<Recordset> left = Rows("SELECT a FROM " + table_);
    ASSERT_TRUE(left);
    EXPECT_EQ(StateOf(*left), adStateOpen);
    EXPECT_EQ(RecordCountOf(*left), 1) << "the statements ran";
}

TEST_P(ProviderTest, CursorOverNoStatementFailsWhereExecuteRunsNothing) {
    const struct {
        const char *name;
        std::optional<std::string> text;  // nullopt: a null BSTR
    } cases[] = {
        {"empty", ""},     {"blanks", "  \t\r\n "}, {"line comment", "-- c"}, {"block comment", "/* c */"},
        {"lone ';'", ";"}, {"null", std::nullopt},
    };
    // A provider failure first, so that entries left standing show.
    ASSERT_EQ(ExecuteAll(*connection_, "SELEC 1"), StatementError());
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const ScopedBstr text(k.text ? Bstr(*k.text).Release() : nullptr);
        RefPtr<Recordset> rows;
        EXPECT_EQ(connection_->OpenRecordset(text.Get(), adOpenStatic, adLockReadOnly, 0, rows),
                  platform::E_FAIL);
        EXPECT_FALSE(rows);
        const auto entries = EntriesOf(*connection_);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, platform::E_FAIL);
        EXPECT_EQ(ToUtf8(entries[0].second), "The statement is empty.");
        EXPECT_EQ(TakeErrorDescription(), entries[0].second);
        // MariaDB would call it "Query was empty".
        ScopedVariant affected;
        EXPECT_EQ(connection_->Execute(text.Get(), affected.Ptr(), adExecuteNoRecords, rows), S_OK);
        EXPECT_EQ(affected.Get().lVal, 0);
    }

    // Comments before a statement hide nothing.
    RefPtr<Recordset> after_comment = Rows("-- c\n/* c */ SELECT 1");
    ASSERT_TRUE(after_comment);
    EXPECT_EQ(RecordCountOf(*after_comment), 1);
    if (const char *runs = GetParam()->comment_that_runs) {
        EXPECT_TRUE(Failed(ExecuteAll(*connection_, runs))) << runs;
        EXPECT_NE(ToUtf8(ReadErrors(*connection_).description).find("tsr_no_such_column"), std::string::npos)
            << ToUtf8(ReadErrors(*connection_).description);
    }
}

TEST_P(ProviderTest, WalksRowByRow) {
    MakeThreeRows();
    RefPtr<Recordset> rows = Rows("SELECT id, name FROM " + table_ + " ORDER BY id");
    ASSERT_TRUE(rows);
    EXPECT_EQ(StateOf(*rows), adStateOpen);
    EXPECT_EQ(RecordCountOf(*rows), 3);

    // Stands on the first row before any move.
    for (const char *name : {"one", "two", "three"}) {
        EXPECT_EQ(EofOf(*rows), platform::VARIANT_FALSE);
        EXPECT_EQ(NameAt(*rows), name);
        ASSERT_EQ(rows->MoveNext(), S_OK);
    }
    EXPECT_EQ(EofOf(*rows), platform::VARIANT_TRUE);
    EXPECT_EQ(rows->MoveNext(), platform::ADO_E_NO_CURRENT_RECORD);
    ScopedVariant value;
    EXPECT_EQ(ValueAt(*rows, 0, value.Ptr()), platform::ADO_E_NO_CURRENT_RECORD);
    EXPECT_TRUE(TakeErrorDescription());

    ASSERT_EQ(rows->MoveFirst(), S_OK);
    EXPECT_EQ(EofOf(*rows), platform::VARIANT_FALSE);
    EXPECT_EQ(NameAt(*rows), "one");
}

TEST_P(ProviderTest, FieldsByIndexAndAFieldFollowsTheCurrentRow) {
    MakeThreeRows();
    RefPtr<Recordset> rows = Rows("SELECT id, name FROM " + table_ + " ORDER BY id");
    ASSERT_TRUE(rows);
    RefPtr<Fields> fields;
    ASSERT_EQ(rows->get_Fields(fields), S_OK);
    std::int32_t count = 0;
    ASSERT_EQ(fields->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);

    const struct {
        const char *name;
        VARTYPE vt;
        std::int64_t position;
        HRESULT status;
    } indexes[] = {
        {"VT_I2 1", platform::VT_I2, 1, S_OK},
        {"VT_UI1 0", platform::VT_UI1, 0, S_OK},
        {"VT_I8 1", platform::VT_I8, 1, S_OK},
        {"past the end", platform::VT_I4, 2, platform::ADO_E_ITEM_NOT_FOUND},
        {"negative", platform::VT_I4, -1, platform::ADO_E_ITEM_NOT_FOUND},
    };
    for (const auto &c : indexes) {
        SCOPED_TRACE(c.name);
        VARIANT index;
        platform::VariantInit(&index);
        index.vt = c.vt;
        if (c.vt == platform::VT_I2) index.iVal = static_cast<std::int16_t>(c.position);
        if (c.vt == platform::VT_UI1) index.bVal = static_cast<std::uint8_t>(c.position);
        if (c.vt == platform::VT_I4) index.lVal = static_cast<std::int32_t>(c.position);
        if (c.vt == platform::VT_I8) index.llVal = c.position;
        RefPtr<Field> field;
        EXPECT_EQ(fields->get_Item(index, field), c.status);
        EXPECT_EQ(static_cast<bool>(field), c.status == S_OK);
    }

    RefPtr<Field> name;
    ASSERT_EQ(fields->get_Item(Index(1), name), S_OK);
    // The field alone keeps the rows alive.
    fields.Reset();
    ASSERT_EQ(rows->MoveNext(), S_OK);
    RefPtr<Recordset> keep = rows;
    rows.Reset();
    ScopedVariant value;
    ASSERT_EQ(name->get_Value(value.Ptr()), S_OK);
    ASSERT_EQ(value.Get().vt, platform::VT_BSTR);
    EXPECT_EQ(ToUtf8(BstrView(value.Get().bstrVal)), "two");

    ASSERT_EQ(keep->Close(), S_OK);
    keep.Reset();
    ScopedVariant after_close;
    EXPECT_EQ(name->get_Value(after_close.Ptr()), platform::ADO_E_OBJECT_CLOSED);
}

TEST_P(ProviderTest, SnapshotIgnoresLaterWritesAndTheConnectionClosing) {
    MakeThreeRows();
    RefPtr<Recordset> rows = Rows("SELECT id, name FROM " + table_ + " ORDER BY id");
    ASSERT_TRUE(rows);
    ASSERT_EQ(ExecuteAll(*connection_, "DELETE FROM " + table_), S_OK);
    ASSERT_EQ(ExecuteAll(*connection_, "INSERT INTO " + table_ + " VALUES (9, 'nine')"), S_OK);
    ASSERT_EQ(connection_->Close(), S_OK);
    EXPECT_EQ(RecordCountOf(*rows), 3);
    EXPECT_EQ(NameAt(*rows), "one");
    ASSERT_EQ(rows->MoveNext(), S_OK);
    EXPECT_EQ(NameAt(*rows), "two");
}

TEST_P(ProviderTest, CloseFreesTheRows) {
    MakeThreeRows();
    RefPtr<Recordset> rows = Rows("SELECT id FROM " + table_);
    ASSERT_TRUE(rows);
    RefPtr<Fields> fields;
    ASSERT_EQ(rows->get_Fields(fields), S_OK);
    ASSERT_EQ(rows->Close(), S_OK);
    EXPECT_EQ(StateOf(*rows), adStateClosed);
    std::int32_t count = 0;
    EXPECT_EQ(fields->get_Count(&count), platform::ADO_E_OBJECT_CLOSED);
    EXPECT_EQ(rows->get_RecordCount(&count), platform::ADO_E_OBJECT_CLOSED);
}

TEST_P(ProviderTest, MoveFirstOnNoRowsIsNotAProviderError) {
    const ProviderRow &d = *GetParam();
    MakeThreeRows();
    // A provider failure first, so that a wrongly cleared or added entry shows.
    ASSERT_EQ(ExecuteAll(*connection_, "SELEC 1"), StatementError());
    const ErrorsView failure = ReadErrors(*connection_);
    ExpectWords(ToUtf8(failure.description), d.syntax_words, "", true);
    RefPtr<Recordset> rows = Rows("SELECT id FROM " + table_ + " WHERE 1 = 0");
    ASSERT_TRUE(rows);
    EXPECT_EQ(StateOf(*rows), adStateOpen);
    EXPECT_EQ(RecordCountOf(*rows), 0);
    EXPECT_EQ(EofOf(*rows), platform::VARIANT_TRUE);
    (void)TakeErrorDescription();

    EXPECT_EQ(rows->MoveFirst(), platform::ADO_E_NO_CURRENT_RECORD);
    EXPECT_TRUE(TakeErrorDescription());
    const ErrorsView errors = ReadErrors(*connection_);
    EXPECT_EQ(errors.count, failure.count);
    EXPECT_EQ(errors.native, failure.native);
    EXPECT_EQ(ToUtf8(errors.description), ToUtf8(failure.description));
}

// The reason a test of the command timeout cannot run against the driver.
constexpr const char *kBoundsNothing =
    "the driver accepts SQL_ATTR_QUERY_TIMEOUT and ignores it, and the provider knows no server-side bound "
    "for it: its statements run unbounded";

TEST_P(ProviderTest, CommandTimeoutStopsAStatementThatNeverEnds) {
    const ProviderRow &d = *GetParam();
    if (!d.bounds_commands) GTEST_SKIP() << kBoundsNothing;
    RefPtr<Connection> connection = Connect(";Command Timeout=1");
    ASSERT_TRUE(connection);
    RefPtr<Recordset> rows;
    struct Case {
        const char *name;
        std::function<HRESULT()> run;
    };
    std::vector<Case> cases = {
        {"Execute", [&] { return ExecuteAll(*connection, d.endless_query); }},
        {"cursor open", [&] { return Query(*connection, d.endless_query, rows); }},
        // Of the same text again: SQLite's statement kept from before.
        {"cursor open once more", [&] { return Query(*connection, d.endless_query, rows); }},
    };
    if (d.runs_batches)
        cases.insert(cases.begin() + 2, {"cursor open after a statement that ran", [&] {
                                             return Query(*connection,
                                                          "CREATE TABLE IF NOT EXISTS " + table_ +
                                                              " (a integer); " + d.endless_query,
                                                          rows);
                                         }});
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.run(), platform::DB_E_ABORTLIMITREACHED);
        EXPECT_FALSE(rows);
        // The driver's own account of the cancel first, where it gives one,
        // then ours, which the host reads.
        const auto entries = EntriesOf(*connection);
        if (d.one_record_per_failure) {
            ASSERT_EQ(entries.size(), 1u);
        } else {
            ASSERT_GE(entries.size(), 2u);
        }
        EXPECT_EQ(entries.back().first, platform::DB_E_ABORTLIMITREACHED);
        EXPECT_EQ(ToUtf8(entries.back().second), "The command timed out after 1 second.");
        EXPECT_EQ(TakeErrorDescription(), entries.back().second);

        // The next command has a deadline of its own.
        EXPECT_EQ(ScalarOf(*connection, "SELECT 6 * 7"), 42) << "the connection still works";
    }
}

TEST_P(ProviderTest, CommandTimeoutSparesAStatementWithinIt) {
    const ProviderRow &d = *GetParam();
    if (!d.half_second_query) GTEST_SKIP() << "no statement of the provider's takes a known half second";
    // Half a second against ten: a bound read in the wrong unit cuts it.
    RefPtr<Connection> connection = Connect(";Command Timeout=10");
    ASSERT_TRUE(connection);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ExecuteAll(*connection, d.half_second_query), S_OK)
            << ToUtf8(ReadErrors(*connection).description);
        RefPtr<Recordset> rows;
        ASSERT_EQ(Query(*connection, d.half_second_query, rows), S_OK)
            << ToUtf8(ReadErrors(*connection).description);
        EXPECT_EQ(RecordCountOf(*rows), 1);
    }
}

TEST_P(ProviderTest, ACancelFromAnotherSessionIsNoTimeout) {
    const ProviderRow &d = *GetParam();
    if (!d.cancel) GTEST_SKIP() << "another session cannot cancel a statement of this driver's";
    const Cancel &c = *d.cancel;
    RefPtr<Connection> worker = Connect();  // the default Command Timeout of 30 seconds
    RefPtr<Connection> other = Connect();
    ASSERT_TRUE(worker && other);
    RefPtr<Recordset> id_rows;
    ASSERT_EQ(Query(*worker, c.session_id, id_rows), S_OK);
    ScopedVariant id;
    ASSERT_EQ(ValueAt(*id_rows, 0, id.Ptr()), S_OK);
    ASSERT_EQ(id.Get().vt, platform::VT_I4);
    const std::string session = std::to_string(id.Get().lVal);

    // Cancels the endless statement once the server shows it running.
    std::thread canceller([&] {
        for (int attempt = 0; attempt < 400; ++attempt) {
            RefPtr<Recordset> running;
            ScopedVariant count;
            if (Query(*other, c.running(session), running) == S_OK &&
                ValueAt(*running, 0, count.Ptr()) == S_OK && count.Get().vt == platform::VT_I4 &&
                count.Get().lVal == 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        EXPECT_EQ(ExecuteAll(*other, c.cancel(session)), S_OK) << ToUtf8(ReadErrors(*other).description);
    });
    const HRESULT hr = ExecuteAll(*worker, d.endless_query);
    canceller.join();

    EXPECT_EQ(hr, platform::E_FAIL);
    const auto entries = EntriesOf(*worker);
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(ToUtf8(entries.front().second).find(c.cancel_words), std::string::npos)
        << ToUtf8(entries.front().second);
    for (const auto &[native, text] : entries)
        EXPECT_EQ(ToUtf8(text).find("timed out"), std::string::npos) << ToUtf8(text);
    RefPtr<Recordset> after;
    ASSERT_EQ(Query(*worker, "SELECT 1", after), S_OK) << "the connection still works";
}

TEST_P(ProviderTest, TimeoutsOfZeroAreAccepted) {
    RefPtr<Connection> connection = Connect(";Connect Timeout=0;Command Timeout=0");
    ASSERT_TRUE(connection);
    RefPtr<Recordset> rows;
    ASSERT_EQ(Query(*connection, "SELECT 1", rows), S_OK);
    EXPECT_EQ(RecordCountOf(*rows), 1);
}

TEST_P(ProviderTest, FailuresCarryTheStatusTheDriversRecordsAndTheErrorObject) {
    const ProviderRow &d = *GetParam();
    MakeTable(std::string("id integer PRIMARY KEY, name ") + d.types.varchar + " UNIQUE");
    ASSERT_EQ(ExecuteAll(*connection_, "INSERT INTO " + table_ + " VALUES (1, 'one')"), S_OK);
    const struct {
        const char *name;
        std::string statement;
        HRESULT status;
        std::int32_t native;
        std::string words;
        std::string object;  // what the message is about
        bool named;          // every provider names it; else only the bare messages do
    } cases[] = {
        {"syntax error", "SELEC 1", StatementError(), d.syntax_native, d.syntax_words, "", true},
        {"unknown table", "SELECT * FROM " + table_ + "_missing", StatementError(), d.unknown_table_native,
         d.unknown_table_words, table_ + "_missing", true},
        {"unknown column", "SELECT absent FROM " + table_, StatementError(), d.unknown_column_native,
         d.unknown_column_words, "absent", true},
        {"unique violation", "INSERT INTO " + table_ + " VALUES (2, 'one')", platform::E_FAIL,
         d.unique_native, d.duplicate_key_words, table_ + ".name", false},
        {"primary key violation", "INSERT INTO " + table_ + " VALUES (1, 'two')", platform::E_FAIL,
         d.duplicate_key_native, d.duplicate_key_words, table_ + ".id", false},
        {"error while running", d.overflow_query, platform::E_FAIL, d.overflow_native, d.overflow_words, "",
         true},
    };
    // One connection for every case: each failure replaces the one before.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(ExecuteAll(*connection_, k.statement), k.status);
        const ErrorsView errors = ReadErrors(*connection_);
        if (d.one_record_per_failure) {
            EXPECT_EQ(errors.count, 1);
        } else {
            EXPECT_GE(errors.count, 1);
        }
        EXPECT_EQ(errors.native, k.native);
        EXPECT_FALSE(errors.description.empty());
        ExpectWords(ToUtf8(errors.description), k.words, k.object, k.named);
        EXPECT_EQ(TakeErrorDescription(), errors.description);

        RefPtr<Recordset> rows;
        EXPECT_EQ(Query(*connection_, k.statement, rows), k.status);
        EXPECT_FALSE(rows);
        EXPECT_EQ(ReadErrors(*connection_).native, k.native);
    }
    EXPECT_EQ(ExecuteAll(*connection_, "INSERT INTO " + table_ + " VALUES (2, 'two')"), S_OK);
    EXPECT_EQ(ReadErrors(*connection_).native, d.overflow_native)
        << "success leaves the last failure's entry";
}

TEST_P(ProviderTest, LongMessagesComeWhole) {
    const std::string word = "long" + std::string(116, 'g');
    EXPECT_TRUE(Failed(ExecuteAll(*connection_, GetParam()->failing_with(word))));
    const ErrorsView errors = ReadErrors(*connection_);
    EXPECT_NE(ToUtf8(errors.description).find(word), std::string::npos) << ToUtf8(errors.description);
    EXPECT_EQ(TakeErrorDescription(), errors.description);
}

TEST_P(ProviderTest, ClosedConnectionRefusesWorkAndOpensAgain) {
    RefPtr<Connection> connection;
    ASSERT_EQ(CreateProviderConnection(connection_string_, connection), S_OK);
    EXPECT_EQ(StateOf(*connection), adStateClosed);
    ASSERT_EQ(OpenWith(*connection, connection_string_), S_OK) << ToUtf8(ReadErrors(*connection).description);
    EXPECT_EQ(StateOf(*connection), adStateOpen);
    (void)TakeErrorDescription();
    // Whatever the login left; nothing below adds to it.
    const std::int32_t entries = ReadErrors(*connection).count;
    EXPECT_EQ(OpenWith(*connection, connection_string_), platform::ADO_E_OBJECT_OPEN);
    EXPECT_EQ(StateOf(*connection), adStateOpen) << "a refused Open keeps the connection";
    EXPECT_EQ(ExecuteAll(*connection, "SELECT 1"), S_OK);

    ASSERT_EQ(connection->Close(), S_OK);
    EXPECT_EQ(StateOf(*connection), adStateClosed);
    (void)TakeErrorDescription();
    RefPtr<Recordset> rows;
    EXPECT_EQ(connection->Close(), platform::ADO_E_OBJECT_CLOSED);
    EXPECT_TRUE(TakeErrorDescription());
    EXPECT_EQ(ExecuteAll(*connection, "SELECT 1"), platform::ADO_E_OBJECT_CLOSED);
    EXPECT_TRUE(TakeErrorDescription());
    EXPECT_EQ(Query(*connection, "SELECT 1", rows), platform::ADO_E_OBJECT_CLOSED);
    EXPECT_FALSE(rows);
    EXPECT_EQ(ReadErrors(*connection).count, entries) << "state errors are not provider errors";

    ASSERT_EQ(OpenWith(*connection, connection_string_), S_OK);
    ASSERT_EQ(Query(*connection, "SELECT 1", rows), S_OK);
    EXPECT_EQ(RecordCountOf(*rows), 1);
    EXPECT_EQ(ExecuteAll(*connection, "CREATE TABLE " + table_ + " (a integer)"), S_OK)
        << ToUtf8(ReadErrors(*connection).description);
}

TEST_P(ProviderTest, TimeoutValuesItRefusesNameTheirKey) {
    const char *const values[] = {"soon", "-1", "1.5", "+5", "1 0", "", "2147484", "99999999999"};
    for (const char *key : {"Connect Timeout", "Command Timeout"}) {
        for (const char *value : values) {
            const std::string connection_string = connection_string_ + ";" + key + "=" + value;
            SCOPED_TRACE(std::string(key) + "=" + value);
            RefPtr<Connection> connection;
            ASSERT_EQ(CreateProviderConnection(connection_string, connection), S_OK);
            EXPECT_EQ(OpenWith(*connection, connection_string), platform::E_FAIL);
            EXPECT_EQ(StateOf(*connection), adStateClosed);
            const auto entries = EntriesOf(*connection);
            ASSERT_EQ(entries.size(), 1u) << "nothing of the server's or the driver's";
            EXPECT_NE(ToUtf8(entries[0].second).find(key), std::string::npos) << ToUtf8(entries[0].second);
            EXPECT_EQ(TakeErrorDescription(), entries[0].second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderTest, ::testing::ValuesIn(kProviders), RowName);

// A TCP listener on 127.0.0.1 that takes every connection and never says a
// word. After a minute it gives up and closes them all, so that a login that
// ignores its timeout fails the test instead of hanging it.
class SilentServer {
public:
    SilentServer() {
        EXPECT_NE(listener_.Port(), 0) << "no listener on 127.0.0.1";
        thread_ = std::thread([this] { Serve(); });
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    ~SilentServer() {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return listener_.Port(); }
    bool GaveUp() const { return gave_up_; }

private:
    void Serve() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!stop_ && !gave_up_) {
            listener_.AcceptFor(100);
            gave_up_ = std::chrono::steady_clock::now() >= give_up;
        }
        listener_.CloseConnections();
    }

    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> gave_up_{false};
    std::thread thread_;
};

class ProviderLoginTimeoutTest : public ::testing::TestWithParam<const ProviderRow *> {};

TEST_P(ProviderLoginTimeoutTest, ConnectTimeoutEndsALoginTheServerNeverAnswers) {
    TESSORIN_SKIP_UNBUILT_PROVIDER(*GetParam());
    const std::string connection_string = ConnectionStringFrom(GetParam()->variable);
    ASSERT_FALSE(connection_string.empty());
    const std::optional<platform::ConnectionString> parsed =
        platform::ConnectionString::Parse(FromUtf8(connection_string));
    ASSERT_TRUE(parsed);
    SilentServer server;
    const std::string silent = ToUtf8(parsed->Without({u"Server", u"Port"})) +
                               ";Server=127.0.0.1;Port=" + std::to_string(server.Port()) +
                               ";Connect Timeout=1";

    RefPtr<Connection> connection;
    ASSERT_EQ(CreateProviderConnection(silent, connection), S_OK);
    EXPECT_EQ(OpenWith(*connection, silent), platform::E_FAIL);
    EXPECT_FALSE(server.GaveUp()) << "the login ended only when the server gave up";
    EXPECT_EQ(StateOf(*connection), adStateClosed);
    // The driver's own account first, where it gives one, then ours, which the host reads.
    const auto entries = EntriesOf(*connection);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().first, platform::E_FAIL);
    EXPECT_EQ(ToUtf8(entries.back().second), "The connection attempt timed out after 1 second.");
    EXPECT_EQ(TakeErrorDescription(), entries.back().second);
}

INSTANTIATE_TEST_SUITE_P(Providers, ProviderLoginTimeoutTest, ::testing::ValuesIn(kTcpProviders), RowName);

}  // namespace
}  // namespace tessorin::testing::providers
