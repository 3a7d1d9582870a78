#include "platform/providers/odbc/drivers.h"

#include "platform/providers/odbc/odbc_api.h"

#include <algorithm>
#include <optional>
#include <string>

namespace tessorin::platform::odbc {
namespace {

struct KnownDriver {
    std::u16string_view library;  // file name
    DriverQuirks quirks;
};

constexpr DriverQuirks kNoQuirks = {};

constexpr KnownDriver kKnownDrivers[] = {
    // MariaDB Connector/ODBC 3.1 sets its connect timeout from CONN_TIMEOUT
    // alone, and without one waits for ever on a server that never answers.
    // It refuses SQL_ATTR_QUERY_TIMEOUT (01S02, "no timeout"); the server's
    // max_statement_time (seconds) ends a statement with error 1969. A MySQL
    // server knows no such variable (1193).
    // Debian 12's 3.1.15 sends local files, and its later key NOLOCALINFILE is unknown to it.
    {u"libmaodbc.so", {u"CONN_TIMEOUT", u"SET SESSION max_statement_time=", 1193, false, false, true, true}},
    // psqlodbc, wide and ANSI: its PQgetResult spins for ever on a copy's data.
    {u"psqlodbcw.so", {{}, {}, 0, true, true, false, false}},
    {u"psqlodbca.so", {{}, {}, 0, true, true, false, false}},
};

constexpr SQLSMALLINT kNameUnits = 512;
constexpr SQLSMALLINT kAttributeUnits = 4096;

std::u16string FromWide(const SQLWCHAR *text) {
    std::u16string out;
    for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
    return out;
}

std::u16string Unbraced(std::u16string_view value) {
    if (value.size() >= 2 && value.front() == u'{' && value.back() == u'}')
        value = value.substr(1, value.size() - 2);
    return std::u16string(value);
}

// The driver a data source name stands for, as odbc.ini says.
std::optional<std::u16string> DriverOfDataSource(SQLHENV environment, std::u16string_view dsn) {
    SQLWCHAR name[kNameUnits], driver[kNameUnits];
    SQLSMALLINT name_length = 0, driver_length = 0;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        if (!SQL_SUCCEEDED(SQLDataSourcesW(environment, direction, name, kNameUnits, &name_length, driver,
                                           kNameUnits, &driver_length)))
            return std::nullopt;
        if (EqualsIgnoreCase(FromWide(name), dsn)) return FromWide(driver);
    }
}

// The library file of a driver named in odbcinst.ini, or given as a path.
std::optional<std::u16string> LibraryOfDriver(SQLHENV environment, const std::u16string &driver) {
    if (driver.find(u'/') != std::u16string::npos) return driver;
    SQLWCHAR name[kNameUnits], attributes[kAttributeUnits];
    SQLSMALLINT name_length = 0, attributes_length = 0;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        if (!SQL_SUCCEEDED(SQLDriversW(environment, direction, name, kNameUnits, &name_length, attributes,
                                       kAttributeUnits, &attributes_length)))
            return std::nullopt;
        if (!EqualsIgnoreCase(FromWide(name), driver)) continue;
        // "key=value" texts one after another, each ended by a NUL, the list by another.
        const SQLWCHAR *end = attributes + std::min<SQLSMALLINT>(attributes_length, kAttributeUnits - 1);
        for (const SQLWCHAR *entry = attributes; entry < end && *entry;) {
            const std::u16string pair = FromWide(entry);
            if (pair.size() > 7 && EqualsIgnoreCase(std::u16string_view(pair).substr(0, 7), u"Driver="))
                return pair.substr(7);
            entry += pair.size() + 1;
        }
        return std::nullopt;
    }
}

}  // namespace

const DriverQuirks &QuirksOf(void *environment, const ConnectionString &parsed) {
    std::optional<std::u16string> driver = parsed.Get(u"Driver");
    if (!driver) {
        const std::optional<std::u16string> dsn = parsed.Get(u"DSN");
        if (!dsn) return kNoQuirks;
        driver = DriverOfDataSource(environment, Unbraced(*dsn));
        if (!driver) return kNoQuirks;
    }
    const std::optional<std::u16string> library = LibraryOfDriver(environment, Unbraced(*driver));
    if (!library) return kNoQuirks;
    const std::u16string_view file = std::u16string_view(*library).substr(library->rfind(u'/') + 1);
    for (const KnownDriver &known : kKnownDrivers)
        if (file == known.library) return known.quirks;
    return kNoQuirks;
}

}  // namespace tessorin::platform::odbc
