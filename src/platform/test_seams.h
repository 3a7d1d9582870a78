// The few places where tests make the data-access layer misbehave on purpose.
// The library a host loads links test_seams_shipped.cpp, whose answers are
// "behave normally"; the test build links its own answers instead
// (tests/support/test_seams.cpp), so no test hook ships.
#pragma once

#include <string_view>

#include "platform/ado/provider.h"
#include "platform/com/status.h"

namespace tessorin::platform {

enum class ObjectClass { Connection, Recordset };

namespace seams {

// What creating an object of `cls` answers instead of creating it; S_OK: create it.
HRESULT CreationFault(ObjectClass cls) noexcept;
// What a thread's start-up answers instead of starting; S_OK: start it.
HRESULT StartupFault() noexcept;
// True when a test took the message box instead of it being shown.
bool TakeMessageBox(const char16_t *text, const char16_t *caption) noexcept;
// A provider a test made, looked up before the built-in ones; null: none.
ProviderFactory TestProvider(std::u16string_view name) noexcept;

}  // namespace seams
}  // namespace tessorin::platform
