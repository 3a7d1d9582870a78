#include "platform/ado/connection_string.h"
#include "platform/ado/provider.h"
#include "platform/providers/odbc/factory.h"
#include "platform/providers/sqlite/factory.h"
#if TESSORIN_HAVE_LIBPQ
#include "platform/providers/postgresql/factory.h"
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
    // ADO's ODBC bridge. On Windows it will be the system's own once ADO is driven through COM.
    {u"MSDASQL", &odbc::CreateOdbcConnection},
#if TESSORIN_HAVE_LIBPQ
    // Where libpq is not built in, the name is an unknown provider.
    {u"PostgreSQL", &postgresql::CreatePostgresConnection},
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

}  // namespace tessorin::platform
