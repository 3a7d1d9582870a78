// The message box a failed cursor open shows. Nobody sits in front of a
// library on Linux, so the box is one line on standard error.
#pragma once

namespace tessorin::platform {

// Shows `text` under `caption` (null: the default caption) and returns once
// it is shown.
void ShowMessageBox(const char16_t *text, const char16_t *caption) noexcept;

// The line ShowMessageBox writes to standard error, written to `descriptor`:
// `CAPTION: TEXT` with control characters escaped, at most PIPE_BUF bytes in
// one write. Left unwritten when the descriptor is closed, would block or has
// no reader; never raises a signal and leaves the descriptor's flags alone.
void WriteMessageBoxLine(int descriptor, const char16_t *text, const char16_t *caption) noexcept;

}  // namespace tessorin::platform
