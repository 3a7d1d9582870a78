// The loader calls DllMain with its lock held: nothing here may start COM,
// wait for another thread or call into a DLL that could load or unload. The
// attach builds the tables and creates or opens the named mutex (kernel32
// only). A thread detach gives back the ending thread's state without waiting
// (win32/thread_state.cpp). A FreeLibrary detach closes what the host left
// open, then gives back SQLite's own state and every thread's state with the
// TLS index, and has the C++ runtime's leftovers go once the CRT is done
// (win32/cxx_runtime.cpp): nothing of the DLL stays in the host. At the end of
// the process the other DLLs, the providers' among them, may already be gone,
// so nothing is called and the process takes everything with it.
#include "platform/os/win32/windows_api.h"

#include <sqlite3.h>

#include "core/lifecycle.h"
#include "entry/win32/cxx_runtime.h"
#include "platform/os/win32/thread_blocks.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            tessorin::core::LibraryLoad();
            break;
        case DLL_THREAD_DETACH:
            tessorin::platform::win32::EndThreadState();
            break;
        case DLL_PROCESS_DETACH:
            if (reserved != nullptr) break;
            tessorin::core::LibraryUnload();
            // The DLL's own copy (cmake/TessorinWindows.cmake), every
            // connection closed by now; its mutexes and caches would stay.
            sqlite3_shutdown();
            tessorin::platform::win32::EndAllThreadStates();
            tessorin::platform::win32::ReleaseRuntimeAfterUnload();
            break;
        default:
            break;
    }
    return TRUE;
}
