// Where tests take the message box instead of it being shown (answered as the
// other seams are; see platform/ado/ado_seams.h).
#pragma once

namespace tessorin::platform::seams {

// True when a test took the message box instead of it being shown.
bool TakeMessageBox(const char16_t *text, const char16_t *caption) noexcept;

}  // namespace tessorin::platform::seams
