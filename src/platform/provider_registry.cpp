#include <mutex>
#include <string>
#include <vector>

#include "platform/connection_string.h"
#include "platform/odbc/factory.h"
#include "platform/provider.h"
#include "platform/sqlite/factory.h"

namespace tessorin::platform {
namespace {

struct BuiltInProvider {
    std::u16string_view name;
    ProviderFactory create;
};

constexpr BuiltInProvider kBuiltInProviders[] = {
    {u"SQLite", &sqlite::CreateSqliteConnection},
    {u"ODBC", &odbc::CreateOdbcConnection},
};

struct RegisteredProvider {
    std::u16string name;
    ProviderFactory create;
};

std::mutex &RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<RegisteredProvider> &Registered() {
    static std::vector<RegisteredProvider> providers;
    return providers;
}

}  // namespace

ProviderFactory FindProvider(std::u16string_view name) noexcept {
    {
        std::lock_guard lock(RegistryMutex());
        for (const RegisteredProvider &p : Registered())
            if (EqualsIgnoreCase(p.name, name)) return p.create;
    }
    for (const BuiltInProvider &p : kBuiltInProviders)
        if (EqualsIgnoreCase(p.name, name)) return p.create;
    return nullptr;
}

void RegisterProvider(std::u16string_view name, ProviderFactory factory) {
    std::lock_guard lock(RegistryMutex());
    auto &providers = Registered();
    std::erase_if(providers, [&](const RegisteredProvider &p) { return EqualsIgnoreCase(p.name, name); });
    if (factory) providers.push_back({std::u16string(name), factory});
}

}  // namespace tessorin::platform
