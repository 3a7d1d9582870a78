// What tessorin.dll supplies of the statically linked C++ runtime itself.
// mingw-w64's keeps its per-thread records in winpthreads: the first call that
// needs the calling thread (a pthread_once, emulated TLS) takes a TLS index
// and a record with two handles for it, and FreeLibrary gives none of them
// back, so that a host that loads and unloads the DLL runs out of TLS indexes
// after about a thousand rounds. Linked into the DLL alone, with the --wrap
// options of cmake/TessorinWindows.cmake.
#include "entry/win32/cxx_runtime.h"

#include <pthread.h>

#include <cxxabi.h>
#include <atomic>
#include <cstdlib>

#include "platform/os/win32/thread_blocks.h"
#include "platform/os/win32/windows_api.h"

extern "C" int __real_pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attributes);
extern "C" int __real_pthread_mutex_destroy(pthread_mutex_t *mutex);

namespace __gnu_cxx {
// libstdc++'s: frees the arena its exceptions fall back on when memory runs
// out, which every load allocates and nothing else frees. Declared by no header.
void __freeres() noexcept;
}  // namespace __gnu_cxx

namespace {

// Mutexes the runtime made and has not destroyed. libgcc's registry of
// frames never destroys its own, whose first lock allocates it in winpthreads.
std::atomic<pthread_mutex_t *> g_mutexes[8];
std::atomic<bool> g_unloading{false};

void AfterUnload() {
    if (!g_unloading.load(std::memory_order_relaxed)) return;
    for (std::atomic<pthread_mutex_t *> &slot : g_mutexes) {
        if (pthread_mutex_t *const mutex = slot.exchange(nullptr)) {
            __real_pthread_mutex_destroy(mutex);
            // Made again without allocating, for anything that still locks it.
            __real_pthread_mutex_init(mutex, nullptr);
        }
    }
    // Nothing throws after this.
    __gnu_cxx::__freeres();
}

// A C initialiser runs before every C++ one, libgcc's registration of the
// DLL's frames among them, so that this atexit handler runs after all of
// theirs: after the frames' removal, the last to lock libgcc's mutex.
int HookAfterUnload() {
    return std::atexit(AfterUnload) == 0 ? 0 : 1;
}
[[gnu::section(".CRT$XIU"), gnu::used]] int (*const g_hook_after_unload)() = HookAfterUnload;

}  // namespace

void tessorin::platform::win32::ReleaseRuntimeAfterUnload() noexcept {
    g_unloading.store(true, std::memory_order_relaxed);
}

// The exceptions a thread is handling, with the library's own state of the
// thread rather than in the runtime's emulated TLS (libsupc++'s eh_globals,
// which these two keep out of the link).
namespace __cxxabiv1 {

extern "C" __cxa_eh_globals *__cxa_get_globals() noexcept {
    return reinterpret_cast<__cxa_eh_globals *>(tessorin::platform::win32::CurrentExceptionGlobals());
}

extern "C" __cxa_eh_globals *__cxa_get_globals_fast() noexcept {
    return __cxa_get_globals();
}

}  // namespace __cxxabiv1

// libgcc's unwinder sets up its tables with pthread_once, the registry of
// frames at every load among them; winpthreads' first makes the calling thread
// one of its own. Here a once is its word alone: winpthreads' 0 for not yet
// and 1 for done, and 2 while it runs.
extern "C" int __wrap_pthread_once(pthread_once_t *once, void (*init)(void)) {
    constexpr pthread_once_t kNotYet = PTHREAD_ONCE_INIT, kDone = 1, kRunning = 2;
    std::atomic_ref<pthread_once_t> state(*once);
    if (state.load(std::memory_order_acquire) == kDone) return 0;
    pthread_once_t expected = kNotYet;
    if (state.compare_exchange_strong(expected, kRunning, std::memory_order_acquire)) {
        init();
        state.store(kDone, std::memory_order_release);
        return 0;
    }
    // The runtime's functions run here are short and cannot fail.
    while (state.load(std::memory_order_acquire) != kDone) SwitchToThread();
    return 0;
}

extern "C" int __wrap_pthread_mutex_init(pthread_mutex_t *mutex, const pthread_mutexattr_t *attributes) {
    const int result = __real_pthread_mutex_init(mutex, attributes);
    if (result != 0) return result;
    // With every slot taken one more is not destroyed at the end: a few bytes.
    for (std::atomic<pthread_mutex_t *> &slot : g_mutexes) {
        pthread_mutex_t *empty = nullptr;
        if (slot.compare_exchange_strong(empty, mutex)) break;
    }
    return 0;
}

extern "C" int __wrap_pthread_mutex_destroy(pthread_mutex_t *mutex) {
    for (std::atomic<pthread_mutex_t *> &slot : g_mutexes) {
        pthread_mutex_t *kept = mutex;
        if (slot.compare_exchange_strong(kept, nullptr)) break;
    }
    return __real_pthread_mutex_destroy(mutex);
}
