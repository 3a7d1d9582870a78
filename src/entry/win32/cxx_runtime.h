// The DLL's own part of the statically linked C++ runtime (win32/cxx_runtime.cpp).
#pragma once

namespace tessorin::platform::win32 {

// From a FreeLibrary detach: once the last of the unload has run, after
// DllMain, the runtime's own leftovers go too.
void ReleaseRuntimeAfterUnload() noexcept;

}  // namespace tessorin::platform::win32
