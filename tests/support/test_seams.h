// The tests' side of the data-access layer's seams: faults and providers a
// test sets, cleared by LibraryTest after every test.
#pragma once

#include <string_view>

#include "platform/ado/ado_seams.h"
#include "platform/com/com_seams.h"
#include "platform/os/os_seams.h"
#include "platform/providers/provider_seams.h"

namespace tessorin::platform {

// Creating an object of `cls` answers `status` from now on (S_OK: creates it).
void SetCreationFault(ObjectClass cls, HRESULT status) noexcept;
// Every thread start-up answers `status` from now on (S_OK: starts normally).
void SetStartupFault(HRESULT status) noexcept;
// Called with the text and caption of every box instead of showing it
// (null: shown again).
using MessageBoxHook = void (*)(const char16_t *text, const char16_t *caption);
void SetMessageBoxHook(MessageBoxHook hook) noexcept;
// A waiter for the named lock looks for a dead holder this often from now on.
inline constexpr unsigned kShippedLockLookMilliseconds = 20;
void SetNamedLockLookMilliseconds(unsigned milliseconds) noexcept;
// Registers (or, with null, removes) a provider by name, found before the
// built-in ones.
void RegisterProvider(std::u16string_view name, ProviderFactory factory);

}  // namespace tessorin::platform
