#include "platform/os/named_lock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace tessorin::platform {
namespace {

// Where shm_open keeps its objects; link(2) needs their paths.
constexpr char kShmDirectory[] = "/dev/shm";
// Bumped with every change to SharedBlock, so builds that disagree on it never share one. The layout
// is in the object's name too, so that an object of an older layout left in /dev/shm (they last until
// a reboot) does not push every newer process onto a lock of its own.
constexpr std::uint64_t kBlockMagic = 0x544E4C4B00000002;
constexpr char kLayoutSuffix[] = ".v2";
constexpr int kOpenAttempts = 8;
constexpr int kTemporaryAttempts = 16;

// Threads of all the processes sharing a lock that may use it at once.
constexpr std::uint32_t kHolders = 4096;
// The lock word: 0 when free, else the holder's number (its index in `holders`, plus one), with
// kContended set while anyone may be waiting.
constexpr std::uint32_t kContended = 0x80000000u;
// How often a waiter looks whether the holder still lives.
constexpr timespec kLookInterval{0, 20 * 1000 * 1000};

// A thread that uses the lock holds one of these robust mutexes from its first use until it ends;
// when it dies, the kernel marks it, which is how a dead holder of the lock is told from a live one.
// Taking and giving back the lock itself is then one atomic exchange each way, without the robust
// list bookkeeping a robust mutex pays on every lock and unlock.
struct Holder {
    pthread_mutex_t life;
};

struct SharedBlock {
    std::uint64_t magic;
    std::atomic<std::uint32_t> word;
    std::uint32_t depth;  // recursion of the holder; only it touches this
    Holder holders[kHolders];
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the word is shared between processes");

enum class Step { Done, Retry, GiveUp };

std::string ObjectName(std::string_view name) {
    std::string object = "/";
    for (const char c : name) object += (c == '/' || c == '\0') ? '_' : c;
    return object + ".uid-" + std::to_string(geteuid()) + kLayoutSuffix;
}

bool InitialiseBlock(SharedBlock *block) noexcept {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_NORMAL) == 0;
    for (std::uint32_t i = 0; ok && i < kHolders; ++i)
        ok = pthread_mutex_init(&block->holders[i].life, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

// On a full tmpfs the first touch of a page with no storage behind it, through a mapping, raises SIGBUS
// in the host. Storage is therefore taken by system calls, which fail with ENOSPC instead, before the
// object is ever mapped.
bool WriteZeroBlock(int fd) noexcept {
    static constexpr char kZeros[4096] = {};
    std::size_t written = 0;
    while (written < sizeof(SharedBlock)) {
        const std::size_t chunk = std::min(sizeof kZeros, sizeof(SharedBlock) - written);
        const ssize_t count = pwrite(fd, kZeros, chunk, off_t(written));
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

// Which object a mapping shows: two mappings of one object are one lock.
struct ObjectId {
    dev_t device;
    ino_t inode;
    bool operator==(const ObjectId &) const = default;
};

struct Mapping {
    SharedBlock *block = nullptr;
    ObjectId id{};
};

Mapping MapBlock(int fd) noexcept {
    struct stat info {};
    if (fstat(fd, &info) != 0) return {};
    void *address = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return {};
    return {static_cast<SharedBlock *>(address), {info.st_dev, info.st_ino}};
}

void Unmap(Mapping &mapping) noexcept {
    if (mapping.block) munmap(mapping.block, sizeof(SharedBlock));
    mapping = {};
}

// Retry when no lock of that name is published yet.
Step OpenPublished(const std::string &object, Mapping &mapping) noexcept {
    const int fd = shm_open(object.c_str(), O_RDWR, 0);
    if (fd < 0) return errno == ENOENT ? Step::Retry : Step::GiveUp;
    // Anyone else able to reach the object could hold the lock forever or corrupt it.
    struct stat info {};
    const bool trusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0 &&
                         info.st_size == static_cast<off_t>(sizeof(SharedBlock));
    if (trusted && ReserveBlock(fd)) mapping = MapBlock(fd);
    close(fd);
    if (mapping.block && mapping.block->magic != kBlockMagic) Unmap(mapping);
    return mapping.block ? Step::Done : Step::GiveUp;
}

// The lock is built under a temporary name and published whole by link(2), which fails with EEXIST
// when another process published first. So no one ever sees a half-built mutex, and a creator that
// dies midway leaves only its unreferenced temporary object behind, never a name that wedges others.
// Retry when another process published first.
Step CreateAndPublish(const std::string &object, Mapping &mapping) {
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
    if (reserved) mapping = MapBlock(fd);
    close(fd);
    Step step = Step::GiveUp;
    if (mapping.block && InitialiseBlock(mapping.block)) {
        mapping.block->magic = kBlockMagic;
        if (link(from.c_str(), to.c_str()) == 0) {
            step = Step::Done;
        } else if (errno == EEXIST) {
            step = Step::Retry;
        }
    }
    shm_unlink(temporary.c_str());
    if (step != Step::Done) Unmap(mapping);
    return step;
}

Mapping OpenShared(const std::string &object) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        Mapping mapping{};
        Step step = OpenPublished(object, mapping);
        if (step == Step::Retry) step = CreateAndPublish(object, mapping);
        if (step == Step::Done) return mapping;
        if (step == Step::GiveUp) return {};
    }
    return {};
}

long Futex(std::atomic<std::uint32_t> &word, int operation, std::uint32_t value,
           const timespec *timeout) noexcept {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), operation, value, timeout, nullptr,
                   0);
}

// A holder number whose thread ended may still stand in the word: its lock was never given back.
// Called while holding that number's life mutex, so that no thread can take the number meanwhile.
void ReleaseOrphan(SharedBlock &block, std::uint32_t number) noexcept {
    std::uint32_t word = block.word.load(std::memory_order_relaxed);
    while ((word & ~kContended) == number) {
        if (block.word.compare_exchange_weak(word, 0, std::memory_order_release)) {
            if (word & kContended) Futex(block.word, FUTEX_WAKE, 1, nullptr);
            return;
        }
    }
}

// Takes the first free holder number, and its life mutex with it; waits while every one is in use.
std::uint32_t TakeHolderNumber(SharedBlock &block) noexcept {
    for (;;) {
        for (std::uint32_t i = 0; i < kHolders; ++i) {
            pthread_mutex_t *life = &block.holders[i].life;
            int status = pthread_mutex_trylock(life);
            if (status == EOWNERDEAD) status = pthread_mutex_consistent(life);
            if (status != 0) continue;
            ReleaseOrphan(block, i + 1);
            return i + 1;
        }
        nanosleep(&kLookInterval, nullptr);
    }
}

// Plain data, so that an ending thread runs nothing of the library (which may be unloaded by then);
// the kernel marks the life mutexes it still holds as left by a dead owner.
struct Registration {
    ObjectId id;
    SharedBlock *block;    // one mapping of the object; never unmapped
    std::uint32_t number;  // 0: the entry is free
};
constexpr int kRegistrations = 8;
// Zero from the start, so that reaching it runs no initialisation check.
constinit thread_local Registration t_registrations[kRegistrations] = {};

// A forked child's only thread starts with none: the life mutexes stay its parent thread's.
void ForgetRegistrations() noexcept {
    for (Registration &registration : t_registrations) registration = {};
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

// The mapping is never unmapped: a thread's robust list may point into it, and the kernel writes through
// that list when the thread dies. The local mutex is only looked up when the shared lock is unusable,
// so that a library that is loaded and unloaded again allocates nothing it cannot give back.
class PosixNamedLock final : public NamedLock {
public:
    PosixNamedLock(Mapping shared, std::string object) noexcept
        : shared_(shared), object_(std::move(object)) {
        if (!shared_.block) local_ = LocalMutexOrLastResort(object_);
    }

    void Lock() noexcept override {
        SharedBlock *const block = shared_.block;
        if (!block) {
            pthread_mutex_lock(local_);
            return;
        }
        const std::uint32_t me = HolderNumber();
        std::uint32_t word = 0;
        if (block->word.compare_exchange_strong(word, me, std::memory_order_acquire)) [[likely]] {
            block->depth = 1;
            return;
        }
        LockHeld(*block, me, word);
    }

    void Unlock() noexcept override {
        SharedBlock *const block = shared_.block;
        if (!block) {
            pthread_mutex_unlock(local_);
            return;
        }
        if (--block->depth != 0) return;
        if (block->word.exchange(0, std::memory_order_release) & kContended)
            Futex(block->word, FUTEX_WAKE, 1, nullptr);
    }

    bool IsShared() const noexcept override { return shared_.block != nullptr; }

private:
    // This thread's number for the object, taken at its first use.
    std::uint32_t HolderNumber() noexcept {
        Registration *const registrations = t_registrations;
        for (int i = 0; i < kRegistrations; ++i) {
            if (registrations[i].number != 0 && registrations[i].id == shared_.id)
                return registrations[i].number;
        }
        return Register(registrations);
    }

    // The word was not free: this thread's already, or another's to wait for.
    [[gnu::noinline]] static void LockHeld(SharedBlock &block, std::uint32_t me,
                                           std::uint32_t word) noexcept {
        if ((word & ~kContended) == me) {
            ++block.depth;
            return;
        }
        Wait(block, me);
        block.depth = 1;
    }

    [[gnu::noinline]] std::uint32_t Register(Registration *registrations) noexcept {
        for (;;) {
            Registration *free = nullptr;
            for (int i = 0; i < kRegistrations && !free; ++i) {
                if (registrations[i].number == 0) free = &registrations[i];
            }
            // Else an entry whose lock this thread does not hold goes, and its number with it.
            for (int i = 0; i < kRegistrations && !free; ++i) {
                Registration &entry = registrations[i];
                if ((entry.block->word.load(std::memory_order_relaxed) & ~kContended) != entry.number) {
                    pthread_mutex_unlock(&entry.block->holders[entry.number - 1].life);
                    free = &entry;
                }
            }
            if (free) {
                *free = {shared_.id, shared_.block, TakeHolderNumber(*shared_.block)};
                return free->number;
            }
            // The thread holds a lock of every entry and waits for itself; no caller holds more than
            // one at a time.
            nanosleep(&kLookInterval, nullptr);
        }
    }

    // Until the word is free or its holder is found dead, asleep on the word between looks.
    static void Wait(SharedBlock &block, std::uint32_t me) noexcept {
        for (;;) {
            std::uint32_t word = block.word.load(std::memory_order_relaxed);
            if (word == 0) {
                // Others may still be asleep: whoever takes it after waiting wakes one when done.
                if (block.word.compare_exchange_weak(word, me | kContended, std::memory_order_acquire))
                    return;
                continue;
            }
            if (!(word & kContended)) {
                if (!block.word.compare_exchange_weak(word, word | kContended, std::memory_order_relaxed))
                    continue;
                word |= kContended;
            }
            if (Futex(block.word, FUTEX_WAIT, word, &kLookInterval) != 0 && errno == ETIMEDOUT &&
                TakeFromDeadHolder(block, word, me))
                return;
        }
    }

    // Holding the holder's life mutex keeps its number from being taken again while the word is
    // looked at, so a word that still shows it is the dead holder's.
    static bool TakeFromDeadHolder(SharedBlock &block, std::uint32_t word, std::uint32_t me) noexcept {
        const std::uint32_t holder = word & ~kContended;
        if (holder == 0 || holder > kHolders)
            return block.word.compare_exchange_strong(word, me | kContended);
        pthread_mutex_t *life = &block.holders[holder - 1].life;
        int status = pthread_mutex_trylock(life);
        if (status == EBUSY) return false;  // alive, or being looked at by another waiter
        if (status == EOWNERDEAD) status = pthread_mutex_consistent(life);
        const bool taken =
            block.word.compare_exchange_strong(word, me | kContended, std::memory_order_acquire);
        if (status == 0) pthread_mutex_unlock(life);
        return taken;
    }

    Mapping shared_;
    std::string object_;
    pthread_mutex_t *local_ = nullptr;
};

}  // namespace

std::unique_ptr<NamedLock> NamedLock::Open(std::string_view name) {
    static std::once_flag fork_handler;
    std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, ForgetRegistrations); });
    const std::string object = ObjectName(name);
    return std::make_unique<PosixNamedLock>(OpenShared(object), object);
}

}  // namespace tessorin::platform
