// tessorin-cli: a host program for libtessorin.so. It loads the library at run time and calls only its
// exports, as any host does.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_platform.h"
#include "host/library.h"
#include "sql_splitter.h"
#include "tessorin.h"

namespace {

using tessorin::cli::SqlStatement;

constexpr int kDatabaseFailure = 1;
constexpr int kUsageFailure = 2;

// Numbers the library leaves in its records.
constexpr std::int32_t kLastRecord = 6;
constexpr std::int32_t kWrongField = -4;
// What the row count of a cursor on a statement without result columns (an INSERT, a
// "PRAGMA foreign_keys=ON") fails with: its recordset never opened.
constexpr std::int32_t kObjectClosed = static_cast<std::int32_t>(0x800A0E78u);
// What the first fetch of a result without rows fails with.
constexpr std::int32_t kNoCurrentRecord = static_cast<std::int32_t>(0x800A0BCDu);
// SQLite's hard ceiling on columns: a library that never says -4 must not keep us reading forever.
constexpr std::int32_t kFieldCeiling = 32767;

const char kHelp[] = R"help(Usage: tessorin-cli [OPTIONS] CONNECTION-STRING [QUERY]
       tessorin-cli [OPTIONS] --connection-file FILE [QUERY]
       tessorin-cli [OPTIONS] --connection-env NAME [QUERY]
       tessorin-cli --version
       tessorin-cli --ini FILE SECTION KEY
       tessorin-cli --reg SUBKEY NAME
       tessorin-cli --help

Runs SQL through libtessorin.so and prints what comes back.

With QUERY, opens it as a cursor and prints its rows. A QUERY that is empty or
holds only comments is a usage error.

Without QUERY, reads SQL from standard input, such as a .sql file. A statement
ends at a ";" outside quotes ('...' with '' for a quote, "...", `...`, [...]),
comments (-- to the end of the line, /* ... */), dollar quotes ($$ ... $$,
$tag$ ... $tag$) and the BEGIN ... END body of a CREATE TRIGGER; the last one
may end at the end of the input instead, unless a quote, comment or body is
still open there, which is an error. "DELIMITER x" works as in the mysql
client; the rows after a COPY ... FROM STDIN are skipped, the COPY reported
and not run. Statements of only blanks and
comments are skipped. Each statement is opened as a cursor, and its rows are
printed when it gives a result with columns (SELECT, EXPLAIN, ... RETURNING,
PRAGMA, ...). A failing statement is reported as "line N: error ..." with the
line it starts on, and reading goes on; the exit status tells whether any
statement failed. When standard input is a terminal, it prompts on standard
output with "tessorin> ", and with "     ...> " inside a statement.

Output is a table: a header row of field numbers (0, 1, 2, ...), a separator
line, the rows, then "(N rows)" ("(1 row)") with N as the database counts it.
Columns are as wide as their widest cell in terminal columns. Control
characters in values are shown as \n, \r, \t or \xHH; use --csv for the exact
text. Values are the library's text: NULL is empty, numbers with a fraction use
a decimal comma, dates read "YYYY.MM.DD HH:MM:SS". A result without rows prints
only "(0 rows)" (nothing in CSV). Tables in one run are separated by a blank
line; CSV results follow one another, each with its header row.

Options:
  --csv               print CSV instead (RFC 4180: CRLF line ends, fields with
                      a comma, quote, CR or LF quoted, quotes doubled), with the
                      header row of field numbers and no "(N rows)" line
  --exec STATEMENT    execute STATEMENT first; may be given several times and
                      runs in order; the first that fails ends the run and is
                      reported as "--exec N: error ..." (N counts from 1)
  --connection-file FILE
                      take the connection string from the first line of FILE
                      instead of the command line, where ps shows it to others
  --connection-env NAME
                      take the connection string from the environment variable
                      NAME; give the connection string exactly one of the
                      three ways
  --library PATH      load the library from PATH instead of the libtessorin.so
                      beside this program
  --version           print the library's name and version
  --ini FILE SECTION KEY
                      print the value of KEY in SECTION of the INI file FILE
                      (a bare name is looked for in ~/.config/tessorin/)
  --reg SUBKEY NAME   print the value NAME under SUBKEY of the current user's
                      settings store (~/.config/tessorin/HKCU.reg)
                      Both print an empty line for a miss, with status 0.
  -h, --help          print this help
  --                  end of options

Connection strings (SQLite is built in; ODBC is the default provider):
  "Provider=SQLite;Data Source=shop.db"
  "Provider=SQLite;Data Source=shop.db;Mode=ReadOnly"
  "Provider=SQLite;Data Source=:memory:"
  "Driver={PostgreSQL Unicode};Server=dbhost;Database=shop;UID=app;PWD=secret"
                      ODBC with a driver (here Debian's odbc-postgresql)
  "Provider=ODBC;DSN=shop;UID=app;PWD=secret"
                      ODBC with a data source named in odbc.ini
  "Provider=PostgreSQL;Server=dbhost;Database=shop;User ID=app;Password=secret"
                      PostgreSQL through libpq (not in the Windows build)
  "Provider=MariaDB;Server=dbhost;Port=3306;Database=shop;User ID=app;Password=secret"
                      MariaDB or MySQL through Connector/C (not in the Windows build)
  "Driver={MariaDB Unicode};Server=dbhost;Port=3306;Database=shop;UID=app;PWD=secret"
                      MariaDB or MySQL through ODBC (Debian's odbc-mariadb)

Examples:
  tessorin-cli "Provider=SQLite;Data Source=shop.db" "SELECT id, name FROM customers"
  tessorin-cli --csv --exec "CREATE TABLE t(x)" --exec "INSERT INTO t VALUES (1)" \
      "Provider=SQLite;Data Source=:memory:" "SELECT x FROM t"
  tessorin-cli "Provider=SQLite;Data Source=shop.db" < script.sql
  tessorin-cli "Driver={MariaDB Unicode};Server=localhost;Database=shop;UID=app;PWD=secret" \
      "SELECT name, price FROM products"
  tessorin-cli --connection-file ~/.config/shop.conn "SELECT COUNT(*) FROM orders"

Errors go to standard error as "error N: TEXT", N and TEXT as the library
reports them; failures outside the database read "error: TEXT". The line the
library itself writes for a failed cursor open says the same, so it is not
repeated. A string without Provider= goes to the ODBC driver manager; when it
names no driver or DSN there, a "hint:" line follows.

Exit status:
  0  success
  1  a database error: connecting, a statement, a query or reading its rows
     failed (without QUERY: any statement failed)
  2  a usage error, an empty QUERY, a connection string that cannot be read,
     or the library cannot be loaded or lacks an export
)help";

// ---- Text ----

using tessorin::host::FromUtf8;
using tessorin::host::NextCodePoint;
using tessorin::host::ToUtf8;

struct Range {
    char32_t first, last;
};

constexpr Range kZeroWidth[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                                {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
                                {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}};
constexpr Range kDoubleWidth[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

bool InRanges(char32_t c, const Range *begin, const Range *end) {
    for (; begin != end; ++begin)
        if (c >= begin->first && c <= begin->last) return true;
    return false;
}

// Terminal columns, not bytes: combining marks take none, East Asian wide letters and emoji two.
std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = NextCodePoint(text, pos);
        if (InRanges(c, std::begin(kZeroWidth), std::end(kZeroWidth))) continue;
        width += InRanges(c, std::begin(kDoubleWidth), std::end(kDoubleWidth)) ? 2 : 1;
    }
    return width;
}

// A line break or tab inside a cell would tear the table apart.
std::string Visible(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    return out;
}

std::string CsvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// Library texts may end in a line break; an error report is one line, and sends the terminal
// nothing but text, as the library's own notice: tab, line feed and carriage return read \t, \n
// and \r, the other C0 controls and DEL \xHH, the C1 controls \u0080 to \u009F.
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t' || c == '\n' || c == '\r') {
            out += '\\';
            out += c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            const auto low = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[low >> 4];
            out += kHex[low & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void Write(const std::string &text) {
    tessorin::cli::WriteOutput(text);
}

void WriteError(const std::string &text) {
    std::fflush(stdout);
    tessorin::cli::WriteError(text);
}

void Complain(const std::string &text) {
    WriteError("error: " + OneLine(text) + "\n");
}

// The library's line for a failed cursor open: "CAPTION: TEXT", one line, one write.
bool IsNotice(const std::string &held) {
    return !held.empty() && held.back() == '\n' && held.find('\n') == held.size() - 1 &&
           held.find(": ") != std::string::npos;
}

// The value of `key` (ASCII, any case) in a connection string, or nothing. Quotes and braces are
// skipped over roughly: this only feeds a hint.
std::optional<std::string> ConnectionValue(const std::string &text, std::string_view key) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = pos;
        char quote = 0;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '{') {
                quote = '}';
            } else if (c == ';') {
                break;
            }
        }
        const std::string pair = text.substr(pos, end - pos);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos) {
            std::string name = pair.substr(0, equals);
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            std::string value = pair.substr(equals + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            const bool same = name.size() == key.size() &&
                              std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
                                  return std::tolower(static_cast<unsigned char>(a)) ==
                                         std::tolower(static_cast<unsigned char>(b));
                              });
            if (same) return value;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

// A string without Provider= goes to the ODBC driver manager; when that finds neither a driver nor
// a DSN in it, the user most likely meant a file for the built-in provider.
std::string ProviderHint(const std::string &connection_string, const std::string &error) {
    if (connection_string.find('=') == std::string::npos && !connection_string.empty())
        return "a connection string is KEY=VALUE pairs; for a SQLite file, give \"Provider=SQLite;Data "
               "Source=" +
               connection_string + "\"";
    if (ConnectionValue(connection_string, "Provider")) return "";
    if (ConnectionValue(connection_string, "Driver") || ConnectionValue(connection_string, "DSN") ||
        ConnectionValue(connection_string, "FILEDSN"))
        return "";
    // There Data Source names a DSN, and a path is most often longer than a DSN may be.
    std::optional<std::string> file = ConnectionValue(connection_string, "Data Source");
    if (error.find("Data source name not found") == std::string::npos &&
        !(file && error.find("The value of DSN is longer") != std::string::npos))
        return "";
    if (file)
        return "the string names no Provider, so it went to the ODBC driver manager, where Data Source "
               "names a DSN; for a SQLite file, give \"Provider=SQLite;Data Source=" +
               *file + "\"";
    return "the string names no Provider, so it went to the ODBC driver manager, and it names no Driver= "
           "or DSN= either (see tessorin-cli --help for a string of each kind)";
}

// ---- The library ----

using Api = tessorin::host::Exports;
using tessorin::host::Library;

// ---- Options ----

struct Options {
    std::string library;
    std::vector<std::string> statements;
    bool csv = false;
    bool version = false;
    bool help = false;
    bool needs_no_database = false;
    enum class Lookup { None, Ini, Reg } lookup = Lookup::None;
    // Off the command line, where ps shows it to everyone, a connection string may keep its password.
    enum class Source { Operand, File, Environment } connection_source = Source::Operand;
    std::string connection_origin;  // the file, or the variable's name
    int connection_options = 0;     // each --connection-file and --connection-env given
    std::vector<std::string> operands;
    std::optional<std::string> query;
};

void SetConnectionSource(Options &options, Options::Source source, const char *origin) {
    options.connection_source = source;
    options.connection_origin = origin;
    ++options.connection_options;
}

struct OptionSpec {
    const char *name;
    bool takes_value;
    bool needs_no_database;  // the run then asks for no CONNECTION-STRING
    void (*apply)(Options &options, const char *value);
};

// A new option is one more row.
constexpr OptionSpec kOptions[] = {
    {"--csv", false, false, [](Options &o, const char *) { o.csv = true; }},
    {"--exec", true, false, [](Options &o, const char *value) { o.statements.emplace_back(value); }},
    {"--library", true, false, [](Options &o, const char *value) { o.library = value; }},
    {"--connection-file", true, false,
     [](Options &o, const char *value) { SetConnectionSource(o, Options::Source::File, value); }},
    {"--connection-env", true, false,
     [](Options &o, const char *value) { SetConnectionSource(o, Options::Source::Environment, value); }},
    {"--version", false, true, [](Options &o, const char *) { o.version = true; }},
    {"--ini", false, true, [](Options &o, const char *) { o.lookup = Options::Lookup::Ini; }},
    {"--reg", false, true, [](Options &o, const char *) { o.lookup = Options::Lookup::Reg; }},
    {"--help", false, true, [](Options &o, const char *) { o.help = true; }},
    {"-h", false, true, [](Options &o, const char *) { o.help = true; }},
};

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "-x..." or "--x..." with a letter: a query that opens with an SQL comment ("-- ...") stays an operand.
bool LooksLikeOption(std::string_view arg) {
    if (arg.size() >= 2 && arg[0] == '-' && IsLetter(arg[1])) return true;
    return arg.size() >= 3 && arg.starts_with("--") && IsLetter(arg[2]);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

// "Provider=...", "DSN=...", "Data Source=...": no SQL statement starts with a name and '='.
bool LooksLikeConnectionString(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto skip_blanks = [&](std::size_t at) {
        return std::min(text.find_first_not_of(kBlanks, at), text.size());
    };
    std::size_t at = skip_blanks(0);
    const std::size_t word = at;
    while (at < text.size() && (IsLetter(text[at]) || text[at] == '_')) ++at;
    if (at == word) return false;
    if (StartsWithNoCase(text.substr(word), "data")) {
        const std::size_t next = skip_blanks(at);
        if (next > at && StartsWithNoCase(text.substr(next), "source")) at = next + 6;
    }
    at = skip_blanks(at);
    return at < text.size() && text[at] == '=';
}

// Options may stand anywhere before "--"; "--name=value" and "--name value" both work.
bool ParseOptions(int argc, char **argv, Options &options, std::string &error) {
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        if (options_ended || !LooksLikeOption(arg)) {
            options.operands.emplace_back(arg);
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const OptionSpec *option = nullptr;
        for (const OptionSpec &candidate : kOptions)
            if (name == candidate.name) option = &candidate;
        if (!option) {
            error = "unknown option " + std::string(name);
            return false;
        }
        const char *value = nullptr;
        if (option->takes_value) {
            if (equals != std::string_view::npos) {
                value = argv[i] + equals + 1;
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                error = "option " + std::string(name) + " needs a value";
                return false;
            }
        } else if (equals != std::string_view::npos) {
            error = "option " + std::string(name) + " takes no value";
            return false;
        }
        option->apply(options, value);
        options.needs_no_database = options.needs_no_database || option->needs_no_database;
    }
    const std::size_t lookup_operands = options.lookup == Options::Lookup::Ini   ? 3
                                        : options.lookup == Options::Lookup::Reg ? 2
                                                                                 : 0;
    if (lookup_operands != 0 && options.operands.size() != lookup_operands) {
        error = options.lookup == Options::Lookup::Ini ? "--ini needs FILE SECTION KEY"
                                                       : "--reg needs SUBKEY NAME";
        return false;
    }
    if (options.needs_no_database) return true;
    if (options.connection_options > 1) {
        error =
            "give the connection string one way only: CONNECTION-STRING, --connection-file or "
            "--connection-env";
        return false;
    }
    const std::size_t query_operand = options.connection_source == Options::Source::Operand ? 1 : 0;
    if (options.operands.size() < query_operand) {
        error = "missing CONNECTION-STRING";
        return false;
    }
    if (options.operands.size() > query_operand + 1) {
        error = "too many arguments (give QUERY as one argument, quoted)";
        return false;
    }
    if (options.operands.size() > query_operand) {
        options.query = options.operands[query_operand];
        // A query that is not there would otherwise run and print nothing, as if it had succeeded.
        if (tessorin::cli::SplitSql(*options.query).empty()) {
            error = "QUERY is empty";
            return false;
        }
        // Run as SQL, a connection string given a second time could land in a server's log, password
        // and all.
        if (options.connection_source != Options::Source::Operand &&
            LooksLikeConnectionString(*options.query)) {
            error = "QUERY looks like a connection string: give the connection string one way only";
            return false;
        }
    }
    return true;
}

// The first line of a file, without its line end.
bool ReadFirstLine(const std::string &path, std::string &line, std::string &error) {
    std::FILE *file = tessorin::cli::OpenForReading(path);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    line.clear();
    for (int c; (c = std::fgetc(file)) != EOF && c != '\n';) line += static_cast<char>(c);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Never puts the connection string itself into an error: it may hold a password.
bool ConnectionString(const Options &options, std::string &text, std::string &error) {
    switch (options.connection_source) {
        case Options::Source::Operand:
            text = options.operands[0];
            return true;
        case Options::Source::File:
            if (!ReadFirstLine(options.connection_origin, text, error)) return false;
            if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
            if (text.empty()) error = "the first line of " + options.connection_origin + " is empty";
            return !text.empty();
        case Options::Source::Environment: {
            const std::optional<std::string> value =
                tessorin::cli::EnvironmentVariable(options.connection_origin);
            if (!value || value->empty()) {
                error = "the environment variable " + options.connection_origin +
                        (value ? " is empty" : " is not set");
                return false;
            }
            text = *value;
            return true;
        }
    }
    return false;
}

// ---- Running SQL ----

struct Result {
    bool has_rows = true;  // false: the statement ran and gave no result set
    std::int32_t row_count = 0;
    std::size_t field_count = 0;
    std::vector<std::vector<std::string>> rows;
};

class CursorCloser {
public:
    CursorCloser(const Api &api, std::int32_t cursor) : api_(api), cursor_(cursor) {}
    CursorCloser(const CursorCloser &) = delete;
    CursorCloser &operator=(const CursorCloser &) = delete;
    ~CursorCloser() { api_.cursor_close(cursor_); }

private:
    const Api &api_;
    std::int32_t cursor_;
};

class Session {
public:
    Session(const Api &api, bool csv) : api_(api), csv_(csv) {}
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() {
        if (connection_ >= 0) api_.disconnect(connection_);
    }

    bool Connect(const std::string &connection_string) {
        connection_ = api_.connect(FromUtf8(connection_string).c_str());
        if (connection_ >= 0) return true;
        ReportConnectionError(-1);
        const std::string hint = ProviderHint(connection_string, ToUtf8(api_.connection_error_text(-1)));
        if (!hint.empty()) WriteError("hint: " + hint + "\n");
        return false;
    }

    // `where` names the statement in its error report ("line 3"), or is empty.
    bool Execute(const std::string &statement, const std::string &where) {
        where_ = where;
        if (api_.execute(connection_, FromUtf8(statement).c_str())) return true;
        ReportConnectionError(connection_);
        return false;
    }

    // Prints the rows when the statement gives a result with columns, whatever its first word. A
    // failed open has run the statement already, so nothing runs it again.
    bool Query(const std::string &query, const std::string &where) {
        where_ = where;
        tessorin::cli::StandardErrorHold hold;
        const std::int32_t cursor = api_.cursor_open(connection_, FromUtf8(query).c_str());
        const std::string held = hold.Take();
        if (cursor < 0) {
            ReportConnectionError(connection_);
            // The library's own line for a failed open tells what the report above does.
            if (!IsNotice(held)) WriteError(held);
            return false;
        }
        WriteError(held);
        const CursorCloser closer(api_, cursor);
        Result result;
        if (!Read(cursor, result)) return false;
        if (!result.has_rows) return true;
        if (csv_) {
            PrintCsv(result);
        } else {
            if (results_printed_ > 0) Write("\n");
            PrintTable(result);
        }
        ++results_printed_;
        return true;
    }

    // A failure the shell finds itself, reported as the library's are.
    void Refuse(const std::string &text, const std::string &where) {
        WriteError(where + ": error: " + OneLine(text) + "\n");
    }

private:
    std::string Where() const { return where_.empty() ? "" : where_ + ": "; }
    void Report(std::int32_t number, const TsrChar *text) const {
        WriteError(Where() + "error " + std::to_string(number) + ": " + OneLine(ToUtf8(text)) + "\n");
    }
    void ReportConnectionError(std::int32_t connection) const {
        const std::int32_t number = api_.connection_error_number(connection);
        Report(number, api_.connection_error_text(connection));
    }
    void ReportCursorError(std::int32_t cursor) const {
        const std::int32_t number = api_.cursor_error_number(cursor);
        Report(number, api_.cursor_error_text(cursor));
    }

    // Reads fields 0..count-1 of the current row; false (reported) when the cursor failed.
    bool ReadRow(std::int32_t cursor, std::size_t count, std::vector<std::string> &row) const {
        for (std::size_t field = 0; field < count; ++field) {
            row.push_back(ToUtf8(api_.row_field(cursor, static_cast<std::int32_t>(field))));
            if (api_.cursor_error_number(cursor) != 0) {
                ReportCursorError(cursor);
                return false;
            }
        }
        return true;
    }

    bool Read(std::int32_t cursor, Result &result) const {
        // A statement without result columns leaves a recordset that never opened, so its row count
        // fails with "object closed"; a result without rows counts 0 without an error. The first
        // fetch fails for both, neither time with "Last record reached.", so that cannot tell them.
        result.row_count = api_.cursor_rows(cursor);
        const std::int32_t count_error = api_.cursor_error_number(cursor);
        if (result.row_count == 0 && count_error == kObjectClosed) {
            result.has_rows = false;
            return true;
        }
        if (count_error != 0) {
            ReportCursorError(cursor);
            return false;
        }
        if (!api_.fetch_row(cursor)) {
            const std::int32_t number = api_.cursor_error_number(cursor);
            if (result.row_count == 0 && (number == kNoCurrentRecord || number == kLastRecord)) return true;
            ReportCursorError(cursor);
            return false;
        }
        // No export tells the number of fields: read until the library calls the field number wrong.
        std::vector<std::string> first;
        for (std::int32_t field = 0;; ++field) {
            if (field == kFieldCeiling) {
                WriteError(Where() + "error: the library never reported the end of the fields\n");
                return false;
            }
            std::string text = ToUtf8(api_.row_field(cursor, field));
            if (api_.cursor_error_number(-1) == kWrongField) break;
            if (api_.cursor_error_number(cursor) != 0) {
                ReportCursorError(cursor);
                return false;
            }
            first.push_back(std::move(text));
        }
        result.field_count = first.size();
        result.rows.push_back(std::move(first));
        while (api_.fetch_row(cursor)) {
            std::vector<std::string> row;
            if (!ReadRow(cursor, result.field_count, row)) return false;
            result.rows.push_back(std::move(row));
        }
        const std::int32_t number = api_.cursor_error_number(cursor);
        if (number == 0 || number == kLastRecord) return true;
        ReportCursorError(cursor);
        return false;
    }

    static std::vector<std::string> Header(std::size_t count) {
        std::vector<std::string> header;
        for (std::size_t i = 0; i < count; ++i) header.push_back(std::to_string(i));
        return header;
    }

    static void PrintCsv(const Result &result) {
        if (result.rows.empty()) return;
        auto print_row = [](const std::vector<std::string> &row) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "," : "") + CsvField(row[i]);
            Write(line + "\r\n");
        };
        print_row(Header(result.field_count));
        for (const auto &row : result.rows) print_row(row);
    }

    static void PrintTable(const Result &result) {
        if (!result.rows.empty()) {
            std::vector<std::vector<std::string>> lines{Header(result.field_count)};
            for (const auto &row : result.rows) {
                std::vector<std::string> cells;
                for (const std::string &cell : row) cells.push_back(Visible(cell));
                lines.push_back(std::move(cells));
            }
            std::vector<std::size_t> widths(result.field_count, 0);
            for (const auto &cells : lines)
                for (std::size_t i = 0; i < cells.size(); ++i)
                    widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
            auto print_cells = [&](const std::vector<std::string> &cells) {
                std::string line;
                for (std::size_t i = 0; i < cells.size(); ++i) {
                    if (i) line += " | ";
                    line += cells[i];
                    if (i + 1 < cells.size()) line.append(widths[i] - DisplayWidth(cells[i]), ' ');
                }
                // The last column gets no padding, so no line ends in blanks.
                if (cells.size() > 1 && cells.back().empty()) line.pop_back();
                Write(line + "\n");
            };
            print_cells(lines[0]);
            std::string separator;
            for (std::size_t i = 0; i < widths.size(); ++i)
                separator += (i ? "-+-" : "") + std::string(widths[i], '-');
            Write(separator + "\n");
            for (std::size_t i = 1; i < lines.size(); ++i) print_cells(lines[i]);
        }
        Write("(" + std::to_string(result.row_count) + (result.row_count == 1 ? " row)\n" : " rows)\n"));
    }

    const Api &api_;
    bool csv_;
    std::int32_t connection_ = -1;
    int results_printed_ = 0;
    std::string where_;
};

// As sqlite3 and psql do: on standard output, and the continuation prompt as wide as the first.
constexpr char kPrompt[] = "tessorin> ";
constexpr char kContinuationPrompt[] = "     ...> ";
static_assert(sizeof kPrompt == sizeof kContinuationPrompt);

// Runs each statement as soon as its input is complete; every one is tried, whatever failed before it.
bool RunScript(Session &session, bool prompt) {
    tessorin::cli::SqlSplitter splitter;
    bool all_succeeded = true;
    const auto run = [&](const std::vector<SqlStatement> &statements) {
        for (const SqlStatement &statement : statements) {
            const std::string where = "line " + std::to_string(statement.line);
            bool succeeded = false;
            switch (statement.kind) {
                case SqlStatement::Kind::Run:
                    succeeded = session.Query(statement.text, where);
                    break;
                case SqlStatement::Kind::Unterminated:
                    session.Refuse(statement.text, where);
                    break;
                case SqlStatement::Kind::CopyFromStdin:
                    session.Refuse(
                        "COPY ... FROM STDIN is not run: tessorin-cli sends no rows; the rows after it, "
                        "up to \\., are skipped",
                        where);
                    break;
            }
            all_succeeded = all_succeeded && succeeded;
        }
    };
    // The byte order mark some editors begin a file with is no SQL.
    const auto without_mark = [](std::string &text) {
        if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    };
    if (!prompt) {
        // In pieces, not lines: a file of one long line, or of CR line ends, runs as it is read. Not a
        // console (that one is read at the prompt), so the C++ stream reads what the system gives.
        std::istream &in = std::cin;
        std::string piece(64 * 1024, '\0');
        for (bool first = true;
             in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0;
             first = false) {
            std::string read = piece.substr(0, static_cast<std::size_t>(in.gcount()));
            if (first) without_mark(read);
            run(splitter.Feed(read));
        }
    }
    for (bool first = true; prompt; first = false) {
        Write(splitter.InStatement() ? kContinuationPrompt : kPrompt);
        std::fflush(stdout);
        std::string line;
        if (!tessorin::cli::ReadInputLine(line)) break;
        if (first) without_mark(line);
        line += '\n';
        run(splitter.Feed(line));
    }
    // After end of input typed at a prompt, output starts on a line of its own.
    if (prompt) Write("\n");
    run(splitter.Finish());
    return all_succeeded;
}

int Run(const Options &options) {
    std::string connection_string;
    std::string error;
    if (!options.needs_no_database && !ConnectionString(options, connection_string, error)) {
        Complain(error);
        return kUsageFailure;
    }
    Library library;
    const std::string path = options.library.empty()
                                 ? tessorin::cli::ProgramDirectory() + tessorin::cli::kLibraryFileName
                                 : options.library;
    if (!library.Load(path, error)) {
        Complain(error);
        return kUsageFailure;
    }
    const Api &api = library.Calls();
    if (options.version) {
        Write(ToUtf8(api.version()) + "\n");
        return 0;
    }
    // A miss and an empty value read alike, so a lookup always succeeds.
    if (options.lookup == Options::Lookup::Ini) {
        const std::u16string file = FromUtf8(options.operands[0]), section = FromUtf8(options.operands[1]),
                             key = FromUtf8(options.operands[2]);
        Write(ToUtf8(api.read_ini(file.c_str(), section.c_str(), key.c_str())) + "\n");
        return 0;
    }
    if (options.lookup == Options::Lookup::Reg) {
        const std::u16string subkey = FromUtf8(options.operands[0]), name = FromUtf8(options.operands[1]);
        Write(ToUtf8(api.read_user_string(subkey.c_str(), name.c_str())) + "\n");
        return 0;
    }
    Session session(api, options.csv);
    if (!session.Connect(connection_string)) return kDatabaseFailure;
    for (std::size_t i = 0; i < options.statements.size(); ++i)
        if (!session.Execute(options.statements[i], "--exec " + std::to_string(i + 1)))
            return kDatabaseFailure;
    const bool succeeded = options.query ? session.Query(*options.query, "")
                                         : RunScript(session, tessorin::cli::StandardInputIsTerminal());
    return succeeded ? 0 : kDatabaseFailure;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, tessorin::cli::Utf8Arguments(argc, argv), options, error)) {
        Complain(error + " (see tessorin-cli --help)");
        return kUsageFailure;
    }
    if (options.help) {
        Write(kHelp);
        return 0;
    }
    const int status = Run(options);
    std::fflush(stdout);
    return status;
}
