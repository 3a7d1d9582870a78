// A lock in front of the library's own that counts how often it is taken,
// so a test can see which exports take it and whether it is held.
#pragma once

#include <memory>

#include "platform/os/named_lock.h"

namespace tessorin::testing {

// Puts a counting lock in front of the loaded library's lock; the library
// deletes it, and the lock behind it, at unload.
void InstallCountingLock();
// Times the library's lock was taken, on any thread, since the install.
long LockCount();
// True while the calling thread holds the library's lock.
bool LockHeldHere();

}  // namespace tessorin::testing
