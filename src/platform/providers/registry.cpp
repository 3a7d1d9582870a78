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

}  // namespace

ProviderFactory FindProvider(std::u16string_view name) noexcept {
    if (const ProviderFactory test = seams::TestProvider(name)) return test;
    for (const BuiltInProvider &p : kBuiltInProviders)
        if (EqualsIgnoreCase(p.name, name)) return p.create;
    return nullptr;
}

ProviderChoice ChooseProvider(std::u16string_view name) noexcept {
#if TESSORIN_HAVE_ADO
    // MSDASQL is ADO's own bridge to ODBC: the host asked for ADO's behaviour, not ours.
    if (EqualsIgnoreCase(name, u"MSDASQL")) return {&ado::CreateAdoConnection, false};
    if (const ProviderFactory built_in = FindProvider(name)) return {built_in, true};
    return {&ado::CreateAdoConnection, false};
#else
    return {FindProvider(name), true};
#endif
}

}  // namespace tessorin::platform
