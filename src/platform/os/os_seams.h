// Where tests take the message box instead of it being shown, and how long a
// waiter for the named lock sleeps between looks for a dead holder (answered
// as the other seams are; see platform/ado/ado_seams.h).
#pragma once

namespace tessorin::platform::seams {

// True when a test took the message box instead of it being shown.
bool TakeMessageBox(const char16_t *text, const char16_t *caption) noexcept;

// Milliseconds. A release wakes its waiters; the look only finds holders that
// died, so a test that makes it long sees a lost wake-up as a hang.
unsigned NamedLockLookMilliseconds() noexcept;

}  // namespace tessorin::platform::seams
