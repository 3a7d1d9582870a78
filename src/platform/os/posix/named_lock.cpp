#include "platform/os/named_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tessorin::platform {
namespace {

// Where shm_open keeps its objects; link(2) needs their paths.
constexpr char kShmDirectory[] = "/dev/shm";
// Bumped with every change to SharedBlock, so builds that disagree on it never share one.
constexpr std::uint64_t kBlockMagic = 0x544E4C4B00000001;
constexpr int kOpenAttempts = 8;
constexpr int kTemporaryAttempts = 16;

struct SharedBlock {
    pthread_mutex_t mutex;
    std::uint64_t magic;
};

enum class Step { Done, Retry, GiveUp };

std::string ObjectName(std::string_view name) {
    std::string object = "/";
    for (const char c : name) object += (c == '/' || c == '\0') ? '_' : c;
    return object + ".uid-" + std::to_string(geteuid());
}

bool InitialiseSharedMutex(pthread_mutex_t *mutex) noexcept {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

// On a full tmpfs the first touch of a page with no storage behind it, through a mapping, raises SIGBUS
// in the host. Storage is therefore taken by system calls, which fail with ENOSPC instead, before the
// object is ever mapped.
bool WriteZeroBlock(int fd) noexcept {
    static constexpr char kZeros[sizeof(SharedBlock)] = {};
    std::size_t written = 0;
    while (written < sizeof kZeros) {
        const ssize_t count = pwrite(fd, kZeros + written, sizeof kZeros - written, off_t(written));
        if (count > 0) {
            written += std::size_t(count);
        } else if (count == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Its creator wrote every byte of a published object, but any process of the user can make one of the
// right size that is sparse. fallocate(2) leaves pages that exist alone. Not posix_fallocate: where the
// file system cannot reserve, it falls back to writing bytes into what may be a mutex in use.
bool ReserveBlock(int fd) noexcept {
    int status;
    while ((status = fallocate(fd, 0, 0, sizeof(SharedBlock))) != 0 && errno == EINTR) {
    }
    // A file system without fallocate has no way to reserve, and a page written once stays backed.
    return status == 0 || errno == EOPNOTSUPP;
}

SharedBlock *MapBlock(int fd) noexcept {
    void *address = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<SharedBlock *>(address);
}

// Retry when no lock of that name is published yet.
Step OpenPublished(const std::string &object, SharedBlock *&block) noexcept {
    const int fd = shm_open(object.c_str(), O_RDWR, 0);
    if (fd < 0) return errno == ENOENT ? Step::Retry : Step::GiveUp;
    // Anyone else able to reach the object could hold the lock forever or corrupt it.
    struct stat info {};
    const bool trusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0 &&
                         info.st_size == static_cast<off_t>(sizeof(SharedBlock));
    block = trusted && ReserveBlock(fd) ? MapBlock(fd) : nullptr;
    close(fd);
    if (block && block->magic != kBlockMagic) {
        munmap(block, sizeof(SharedBlock));
        block = nullptr;
    }
    return block ? Step::Done : Step::GiveUp;
}

// The lock is built under a temporary name and published whole by link(2), which fails with EEXIST
// when another process published first. So no one ever sees a half-built mutex, and a creator that
// dies midway leaves only its unreferenced temporary object behind, never a name that wedges others.
// Retry when another process published first.
Step CreateAndPublish(const std::string &object, SharedBlock *&block) {
    static std::atomic<unsigned> serial{0};
    // Every string is made before the temporary object exists, so nothing can throw past its removal.
    const std::string to = kShmDirectory + object;
    std::string temporary;
    std::string from;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryAttempts && fd < 0; ++attempt) {
        temporary = "/tessorin-lock." + std::to_string(getpid()) + "." + std::to_string(serial++) + ".tmp";
        from = kShmDirectory + temporary;
        fd = shm_open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST) return Step::GiveUp;
    }
    if (fd < 0) return Step::GiveUp;
    // The umask may have taken owner bits off the creation mode.
    const bool reserved = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteZeroBlock(fd);
    block = reserved ? MapBlock(fd) : nullptr;
    close(fd);
    Step step = Step::GiveUp;
    if (block && InitialiseSharedMutex(&block->mutex)) {
        block->magic = kBlockMagic;
        if (link(from.c_str(), to.c_str()) == 0) {
            step = Step::Done;
        } else if (errno == EEXIST) {
            step = Step::Retry;
        }
    }
    shm_unlink(temporary.c_str());
    if (step != Step::Done && block) {
        munmap(block, sizeof(SharedBlock));
        block = nullptr;
    }
    return step;
}

SharedBlock *OpenShared(const std::string &object) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        SharedBlock *block = nullptr;
        Step step = OpenPublished(object, block);
        if (step == Step::Retry) step = CreateAndPublish(object, block);
        if (step == Step::Done) return block;
        if (step == Step::GiveUp) return nullptr;
    }
    return nullptr;
}

// Process-local stand-ins live as long as the process and are found by object name, so that all the
// locks of one name in this process still exclude one another when the shared one is unusable.
struct LocalMutex {
    std::string object;
    pthread_mutex_t mutex;
    LocalMutex *next;
};

pthread_mutex_t *LocalMutexFor(const std::string &object) {
    static std::mutex registry_mutex;
    static LocalMutex *registry = nullptr;
    std::lock_guard guard(registry_mutex);
    for (LocalMutex *entry = registry; entry; entry = entry->next) {
        if (entry->object == object) return &entry->mutex;
    }
    registry = new LocalMutex{object, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, registry};
    return &registry->mutex;
}

// Used when even the local registry cannot grow: one lock for the process.
pthread_mutex_t g_last_resort = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

pthread_mutex_t *LocalMutexOrLastResort(const std::string &object) noexcept {
    try {
        return LocalMutexFor(object);
    } catch (...) {
        return &g_last_resort;
    }
}

// The mapping is never unmapped: while a thread holds the mutex its robust list points into the
// mapping, and the kernel writes through that list when the thread dies. The local mutex is only
// looked up once the shared one is unusable, so that a library that is loaded and unloaded again
// allocates nothing it cannot give back.
class PosixNamedLock final : public NamedLock {
public:
    PosixNamedLock(SharedBlock *shared, std::string object) noexcept
        : shared_(shared), object_(std::move(object)) {
        if (!shared_) local_.store(LocalMutexOrLastResort(object_), std::memory_order_release);
    }

    void Lock() noexcept override {
        if (UsesShared()) {
            const int status = pthread_mutex_lock(&shared_->mutex);
            if (status == 0) return;
            if (status == EOWNERDEAD) {
                pthread_mutex_consistent(&shared_->mutex);
                return;
            }
            // Unusable for good, e.g. recovered by a process that did not mark it consistent. No one
            // can hold it now, so every thread here moves to the local lock without overlap.
            Degrade();
        }
        pthread_mutex_lock(local_.load(std::memory_order_acquire));
    }

    void Unlock() noexcept override {
        if (UsesShared()) {
            pthread_mutex_unlock(&shared_->mutex);
        } else {
            pthread_mutex_unlock(local_.load(std::memory_order_acquire));
        }
    }

    bool IsShared() const noexcept override { return UsesShared(); }

private:
    bool UsesShared() const noexcept { return shared_ && !degraded_.load(std::memory_order_acquire); }

    void Degrade() noexcept {
        std::call_once(degrade_once_, [this] {
            local_.store(LocalMutexOrLastResort(object_), std::memory_order_release);
            degraded_.store(true, std::memory_order_release);
        });
    }

    SharedBlock *shared_;
    std::string object_;
    std::atomic<pthread_mutex_t *> local_{nullptr};
    std::atomic<bool> degraded_{false};
    std::once_flag degrade_once_;
};

}  // namespace

std::unique_ptr<NamedLock> NamedLock::Open(std::string_view name) {
    const std::string object = ObjectName(name);
    SharedBlock *shared = OpenShared(object);
    return std::make_unique<PosixNamedLock>(shared, object);
}

}  // namespace tessorin::platform
