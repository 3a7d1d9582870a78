#include "platform/ado/connection_string.h"
#include "platform/ado/provider.h"
#include "platform/providers/odbc/factory.h"
#include "platform/providers/sqlite/factory.h"
#if TESSORIN_HAVE_LIBPQ
#include "platform/providers/postgresql/factory.h"
#endif
#if TESSORIN_HAVE_MARIADB
#include "platform/providers/mariadb/factory.h"
#endif
#if TESSORIN_HAVE_ADO
#include "platform/providers/ado/factory.h"
#endif
#include "platform/providers/provider_seams.h"

namespace tessorin::platform {
namespace {

struct BuiltInProvider {
    std::u16string_view name;
    ProviderFactory create;
};

constexpr BuiltInProvider kBuiltInProviders[] = {
    {u"SQLite", &sqlite::CreateSqliteConnection},
    {u"ODBC", &odbc::CreateOdbcConnection},
#if !TESSORIN_HAVE_ADO
    // ADO's ODBC bridge: where the system's ADO is not there to take it, the built-in ODBC provider.
    {u"MSDASQL", &odbc::CreateOdbcConnection},
#endif
#if TESSORIN_HAVE_LIBPQ
    // Where libpq is not built in, the name is an unknown provider.
    {u"PostgreSQL", &postgresql::CreatePostgresConnection},
#endif
#if TESSORIN_HAVE_MARIADB
    // One provider by both names: the same client and protocol reach either server.
    {u"MariaDB", &mariadb::CreateMariaDbConnection},
    {u"MySQL", &mariadb::CreateMariaDbConnection},
#endif
};

// `name` without a version suffix (`MSDASQL.1`): ADO takes a provider by either name.
std::u16string_view WithoutVersion(std::u16string_view name) noexcept {
    std::size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= u'0' && name[digits - 1] <= u'9') --digits;
    if (digits == name.size() || digits < 2 || name[digits - 1] != u'.') return name;
    return name.substr(0, digits - 1);
}

}  // namespace

ProviderFactory FindProvider(std::u16string_view name) noexcept {
    name = WithoutVersion(name);
    if (const ProviderFactory test = seams::TestProvider(name)) return test;
    for (const BuiltInProvider &p : kBuiltInProviders)
        if (EqualsIgnoreCase(p.name, name)) return p.create;
    return nullptr;
}

ProviderChoice ChooseProvider(std::u16string_view name) noexcept {
#if TESSORIN_HAVE_ADO
    // Every name that is not built in, MSDASQL (ADO's own bridge to ODBC) among them, is ADO's.
    if (const ProviderFactory built_in = FindProvider(name)) return {built_in, true};
    return {&ado::CreateAdoConnection, false};
#else
    return {FindProvider(name), true};
#endif
}

}  // namespace tessorin::platform
