// Another process for the named-lock tests: takes the library's lock by its
// name, says so through an event, then either waits for a second event and
// releases the lock, or exits holding it.
//
//   tessorin_lock_holder.exe hold HELD-EVENT RELEASE-EVENT
//   tessorin_lock_holder.exe abandon HELD-EVENT
#include <string>

#include "core/limits.h"
#include "platform/os/win32/windows_api.h"

namespace {

std::wstring Widen(const char *text) {
    std::wstring wide;
    for (; *text; ++text) wide.push_back(static_cast<unsigned char>(*text));
    return wide;
}

HANDLE OpenEvent(const char *name) {
    return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, Widen(name).c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    if (!(mode == "hold" && argc == 4) && !(mode == "abandon" && argc == 3)) return 2;
    HANDLE lock = CreateMutexW(nullptr, FALSE, Widen(tessorin::core::kLibraryLockName).c_str());
    HANDLE held = OpenEvent(argv[2]);
    if (!lock || !held) return 3;
    const DWORD taken = WaitForSingleObject(lock, INFINITE);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) return 4;
    SetEvent(held);
    // Gone with the lock held: the system marks it abandoned.
    if (mode == "abandon") ExitProcess(0);
    HANDLE release = OpenEvent(argv[3]);
    if (!release || WaitForSingleObject(release, INFINITE) != WAIT_OBJECT_0) return 5;
    ReleaseMutex(lock);
    return 0;
}
