// The loader calls DllMain with its lock held: nothing here may start COM,
// wait for another thread or call into a DLL that could load or unload. The
// attach builds the tables and creates or opens the named mutex (kernel32
// only). A FreeLibrary detach closes what the host left open; at the end of
// the process the other DLLs, the providers' among them, may already be gone,
// so nothing is called and the process takes everything with it.
#include "platform/os/win32/windows_api.h"

#include "core/lifecycle.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // Thread attach and detach have nothing to do.
            DisableThreadLibraryCalls(instance);
            tessorin::core::LibraryLoad();
            break;
        case DLL_PROCESS_DETACH:
            if (reserved == nullptr) tessorin::core::LibraryUnload();
            break;
        default:
            break;
    }
    return TRUE;
}
