#include "support/test_seams.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ado/connection_string.h"

namespace tessorin::platform {
namespace {

std::atomic<HRESULT> g_connection_fault{S_OK};
std::atomic<HRESULT> g_recordset_fault{S_OK};
std::atomic<HRESULT> g_startup_fault{S_OK};
std::atomic<MessageBoxHook> g_message_box_hook{nullptr};
std::atomic<unsigned> g_lock_look_milliseconds{kShippedLockLookMilliseconds};

struct RegisteredProvider {
    std::u16string name;
    ProviderFactory create;
};

std::mutex g_registry_mutex;
std::vector<RegisteredProvider> g_registered;

std::atomic<HRESULT> &CreationFaultOf(ObjectClass cls) {
    return cls == ObjectClass::Connection ? g_connection_fault : g_recordset_fault;
}

}  // namespace

void SetCreationFault(ObjectClass cls, HRESULT status) noexcept {
    CreationFaultOf(cls).store(status);
}
void SetStartupFault(HRESULT status) noexcept {
    g_startup_fault.store(status);
}
void SetMessageBoxHook(MessageBoxHook hook) noexcept {
    g_message_box_hook.store(hook);
}
void SetNamedLockLookMilliseconds(unsigned milliseconds) noexcept {
    g_lock_look_milliseconds.store(milliseconds);
}

void RegisterProvider(std::u16string_view name, ProviderFactory factory) {
    std::lock_guard lock(g_registry_mutex);
    std::erase_if(g_registered, [&](const RegisteredProvider &p) { return EqualsIgnoreCase(p.name, name); });
    if (factory) g_registered.push_back({std::u16string(name), factory});
}

namespace seams {

HRESULT CreationFault(ObjectClass cls) noexcept {
    return CreationFaultOf(cls).load();
}
HRESULT StartupFault() noexcept {
    return g_startup_fault.load();
}
bool TakeMessageBox(const char16_t *text, const char16_t *caption) noexcept {
    const MessageBoxHook hook = g_message_box_hook.load();
    if (hook) hook(text, caption);
    return hook != nullptr;
}
unsigned NamedLockLookMilliseconds() noexcept {
    return g_lock_look_milliseconds.load();
}

ProviderFactory TestProvider(std::u16string_view name) noexcept {
    std::lock_guard lock(g_registry_mutex);
    for (const RegisteredProvider &p : g_registered)
        if (EqualsIgnoreCase(p.name, name)) return p.create;
    return nullptr;
}

}  // namespace seams
}  // namespace tessorin::platform
