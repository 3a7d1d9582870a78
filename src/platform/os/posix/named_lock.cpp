#include "platform/os/named_lock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/os_seams.h"
#include "platform/os/posix/named_lock_block.h"

namespace tessorin::platform {
namespace {

using namespace named_lock;

// Where shm_open keeps its objects; link(2) needs their paths.
constexpr char kShmDirectory[] = "/dev/shm";
constexpr int kOpenAttempts = 8;
constexpr int kTemporaryAttempts = 16;
// Already past: a timed lock that answers at once.
constexpr timespec kNoWait{0, 0};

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
              pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK) == 0;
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

// Reads one field of a /proc/self/maps line and the character after it.
bool Field(const char *&p, const char *end, int base, std::uint64_t &value, char after) noexcept {
    const auto [next, error] = std::from_chars(p, end, value, base);
    if (error != std::errc() || next == end || *next != after) return false;
    p = next + 1;
    return true;
}

// "start-end perms offset major:minor inode path": a writable shared mapping of all of the object.
SharedBlock *WholeBlockOnLine(const char *p, const char *end, const ObjectId &id) noexcept {
    std::uint64_t start = 0, stop = 0, offset = 0, major_number = 0, minor_number = 0, inode = 0;
    if (!Field(p, end, 16, start, '-') || !Field(p, end, 16, stop, ' ')) return nullptr;
    if (end - p < 5 || std::string_view(p, 5) != "rw-s ") return nullptr;
    p += 5;
    const std::uint64_t page = std::uint64_t(sysconf(_SC_PAGESIZE));
    const std::uint64_t length = (sizeof(SharedBlock) + page - 1) / page * page;
    const bool whole = Field(p, end, 16, offset, ' ') && Field(p, end, 16, major_number, ':') &&
                       Field(p, end, 16, minor_number, ' ') && Field(p, end, 10, inode, ' ') && offset == 0 &&
                       stop - start == length && major_number == major(id.device) &&
                       minor_number == minor(id.device) && inode == id.inode;
    return whole ? reinterpret_cast<SharedBlock *>(start) : nullptr;
}

// A mapping of the object that an earlier load of the library left in this process (none is ever
// unmapped), so that loading and unloading again and again does not map it again each time.
SharedBlock *ExistingMapping(const ObjectId &id) noexcept {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    SharedBlock *found = nullptr;
    char buffer[4096];
    std::size_t filled = 0;
    bool rest_of_line = false;  // of a line longer than the buffer, whose start was looked at
    while (!found) {
        const ssize_t count = read(fd, buffer + filled, sizeof buffer - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        filled += std::size_t(count);
        const char *line = buffer;
        const char *const end = buffer + filled;
        while (const char *newline = static_cast<const char *>(memchr(line, '\n', std::size_t(end - line)))) {
            if (!rest_of_line && !found) found = WholeBlockOnLine(line, newline, id);
            rest_of_line = false;
            line = newline + 1;
        }
        if (line == buffer && filled == sizeof buffer) {
            if (!rest_of_line) found = WholeBlockOnLine(buffer, end, id);
            rest_of_line = true;
            line = end;
        }
        filled = std::size_t(end - line);
        memmove(buffer, line, filled);
    }
    close(fd);
    return found;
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
    if (trusted && ReserveBlock(fd)) {
        const ObjectId id{info.st_dev, info.st_ino};
        if (SharedBlock *const existing = ExistingMapping(id)) {
            if (existing->magic == kBlockMagic) mapping = {existing, id};
        } else {
            mapping = MapBlock(fd);
            if (mapping.block && mapping.block->magic != kBlockMagic) Unmap(mapping);
        }
    }
    close(fd);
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

// A waiter's wait between looks whether the holder still lives.
timespec LookInterval() noexcept {
    const unsigned milliseconds = seams::NamedLockLookMilliseconds();
    return {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000 * 1000};
}

long Futex(std::uint32_t *address, int operation, std::uint32_t value, const timespec *timeout) noexcept {
    return syscall(SYS_futex, address, operation, value, timeout, nullptr, 0);
}

// The holder half of the word, which sleepers without a number wait on.
std::uint32_t *HolderHalf(std::atomic<std::uint64_t> &word) noexcept {
    static_assert(std::endian::native == std::endian::little, "the holder is the low half of the word");
    return reinterpret_cast<std::uint32_t *>(&word);
}

std::uint32_t HolderOf(std::uint64_t word) noexcept {
    return std::uint32_t(word & kHolderMask);
}

void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

std::atomic<std::uint64_t> &WantingWord(SharedBlock &block, std::uint32_t number) noexcept {
    return block.wanting[(number - 1) / 64];
}
std::uint64_t WantingBit(std::uint32_t number) noexcept {
    return std::uint64_t(1) << ((number - 1) % 64);
}
bool IsWanting(SharedBlock &block, std::uint32_t number) noexcept {
    return (WantingWord(block, number).load() & WantingBit(number)) != 0;
}
// True for the one caller that cleared it.
bool ClaimWanting(SharedBlock &block, std::uint32_t number) noexcept {
    return (WantingWord(block, number).fetch_and(~WantingBit(number)) & WantingBit(number)) != 0;
}
bool AnyWanting(SharedBlock &block) noexcept {
    for (const std::atomic<std::uint64_t> &bits : block.wanting) {
        if (bits.load() != 0) return true;
    }
    return false;
}

// What a number's dead thread left: called holding its life mutex, so that no one takes it meanwhile.
// A sleeper left counted would cost every later release the slow path, and hold back the wake of
// the next sleeper when it was the one woken.
void ForgetWaiter(SharedBlock &block, std::uint32_t index) noexcept {
    Holder &holder = block.holders[index];
    ClaimWanting(block, index + 1);
    holder.spot.store(kSpotIdle);
    if (holder.asleep.exchange(0) == 0) return;
    std::uint64_t word = block.word.load();
    while ((word & kSleepersMask) && !block.word.compare_exchange_weak(word, (word - kSleeper) & ~kWoken)) {
    }
}

// Whether a number still has the thread it had when `thread` was read from its record.
bool SameLiveThread(SharedBlock &block, std::uint32_t number, std::uint64_t thread) noexcept {
    if (number == 0 || number > kHolders) return false;
    Holder &holder = block.holders[number - 1];
    pthread_mutex_t *life = &holder.life;
    int status = pthread_mutex_trylock(life);
    if (status == EBUSY) return holder.thread.load() == thread;
    if (status == EOWNERDEAD) {
        ForgetWaiter(block, number - 1);
        status = pthread_mutex_consistent(life);
    }
    if (status == 0) pthread_mutex_unlock(life);
    // EDEADLK: the caller's own number, and the caller waits for no hand-off from itself.
    return false;
}

// Claims the first wanting number after the last one handed the lock whose thread lives; 0 when none
// does. Round robin bounds a wait: each other number is handed the lock at most once before it.
std::uint32_t NextWanting(SharedBlock &block, std::uint64_t &thread) noexcept {
    constexpr std::uint32_t kWords = kHolders / 64;
    const std::uint32_t after = block.turn.load(std::memory_order_relaxed) % kHolders;  // an index
    for (std::uint32_t step = 0; step <= kWords; ++step) {
        const std::uint32_t word_index = (after / 64 + step) % kWords;
        std::uint64_t bits = block.wanting[word_index].load();
        // The first word is looked at twice: the numbers after `after`, and at the end those up to it.
        if (step == 0) bits &= ~std::uint64_t(0) << (after % 64) << 1;
        if (step == kWords) bits &= (std::uint64_t(2) << (after % 64)) - 1;
        while (bits != 0) {
            const std::uint32_t number = word_index * 64 + std::uint32_t(std::countr_zero(bits)) + 1;
            bits &= bits - 1;
            const std::uint64_t seen = block.holders[number - 1].thread.load();
            if (!ClaimWanting(block, number)) continue;
            if (SameLiveThread(block, number, seen)) {
                thread = seen;
                return number;
            }
        }
    }
    return 0;
}

void WakeHanded(SharedBlock &block, std::uint32_t number) noexcept {
    std::atomic<std::uint32_t> &spot = block.holders[number - 1].spot;
    if (spot.exchange(kSpotHanded) == kSpotAsleep)
        Futex(reinterpret_cast<std::uint32_t *>(&spot), FUTEX_WAKE, 1, nullptr);
}

// Gives the lock up for the holder in `word`, the word as last seen: hands it to a thread that waited
// long enough to ask for it, else frees it and wakes a sleeper.
void Release(SharedBlock &block, std::uint64_t word) noexcept {
    const std::uint64_t holder = word & kHolderMask;
    for (;;) {
        std::uint32_t number = 0;
        if (word & kHandOffWanted) {
            std::uint64_t thread = 0;
            number = NextWanting(block, thread);
            if (number != 0) {
                block.handed_to.store(number);
                block.handed_thread.store(thread);
                block.turn.store(number - 1, std::memory_order_relaxed);
                const std::uint64_t wanted = AnyWanting(block) ? kHandOffWanted : 0;
                while (!block.word.compare_exchange_weak(
                    word, (word & ~kHandOffWanted) | wanted | kHandOffPending)) {
                }
                WakeHanded(block, number);
                if (wanted) return;
            }
        }
        if (number == 0) {
            // One sleeper is woken at a time: the next when it has run.
            const bool wake = (word & kSleepersMask) && !(word & kWoken);
            const std::uint64_t freed = (word & (kSleepersMask | kWoken)) | (wake ? kWoken : 0);
            if (!block.word.compare_exchange_weak(word, freed, std::memory_order_release)) continue;
            if (wake) Futex(HolderHalf(block.word), FUTEX_WAKE, 1, nullptr);
            if (!(word & kHandOffWanted)) return;
        }
        // The flag is cleared: a waiter that asked after the look above, but saw it still set, left it
        // to this release to set it again, or to take the lock back and hand it over.
        if (!AnyWanting(block)) return;
        word = block.word.load();
        for (;;) {
            if (HolderOf(word) != 0) {
                if (block.word.compare_exchange_weak(word, word | kHandOffWanted)) return;
            } else if (block.word.compare_exchange_weak(word, word | holder | kHandOffWanted,
                                                        std::memory_order_acquire)) {
                word |= holder | kHandOffWanted;
                break;
            }
        }
    }
}

// A holder number whose thread ended may still stand in the word: its lock was never given back.
// Called while holding that number's life mutex, so that no thread can take the number meanwhile. A
// hand-off it made is left to the thread it chose.
void ReleaseOrphan(SharedBlock &block, std::uint32_t number) noexcept {
    const std::uint64_t word = block.word.load();
    if (HolderOf(word) == number && !(word & kHandOffPending)) Release(block, word);
}

// Takes the lock when it is free, or handed to `me`. A swap that fails only because a waiter changed
// the word is tried again: a thread handed the lock that gave up on it here would sleep with it.
bool TryTake(SharedBlock &block, std::uint64_t &word, std::uint32_t me) noexcept {
    for (;;) {
        std::uint64_t taken = 0;
        if (HolderOf(word) == 0) {
            taken = word | me;
        } else if ((word & kHandOffPending) && block.handed_to.load() == me) {
            taken = (word & ~(kHolderMask | kHandOffPending)) | me;
        } else {
            return false;
        }
        if (block.word.compare_exchange_weak(word, taken, std::memory_order_acquire)) return true;
    }
}

// A thread as the holders' records name it. Thread ids are unique only within a pid namespace, and
// processes of different containers may share /dev/shm, so the namespace is part of the name.
struct ThreadName {
    std::uint64_t thread;  // (pid << 32) | tid
    std::uint32_t space;   // 0: not known, and then no record is taken for this thread's own
};

ThreadName CurrentThread() noexcept {
    struct stat info {};
    const bool known = stat("/proc/self/ns/pid", &info) == 0 && info.st_ino != 0 && info.st_ino <= UINT32_MAX;
    return {std::uint64_t(std::uint32_t(getpid())) << 32 | std::uint32_t(gettid()),
            known ? std::uint32_t(info.st_ino) : 0};
}

// Makes a number whose life mutex the caller just took its own.
std::uint32_t Adopt(SharedBlock &block, std::uint32_t index, const ThreadName &self) noexcept {
    Holder &holder = block.holders[index];
    holder.loads.store(1, std::memory_order_relaxed);
    holder.space.store(self.space, std::memory_order_relaxed);
    holder.thread.store(self.thread, std::memory_order_release);
    ForgetWaiter(block, index);
    ReleaseOrphan(block, index + 1);
    return index + 1;
}

// The number this thread took through a copy of the library that is unloaded since, or loaded beside
// this one; 0 when it has none.
std::uint32_t FindOwnNumber(SharedBlock &block, const ThreadName &self) noexcept {
    if (self.space == 0) return 0;
    for (std::uint32_t i = 0; i < kHolders; ++i) {
        Holder &holder = block.holders[i];
        if (holder.thread.load(std::memory_order_acquire) != self.thread ||
            holder.space.load(std::memory_order_relaxed) != self.space)
            continue;
        // Error checking tells its owner; a timed lock, because for trylock POSIX answers EBUSY even
        // to the owner.
        int status = pthread_mutex_timedlock(&holder.life, &kNoWait);
        if (status == EDEADLK) {
            holder.loads.fetch_add(1, std::memory_order_relaxed);
            return i + 1;
        }
        // The record was an earlier thread's that had this one's id and ended.
        if (status == EOWNERDEAD) status = pthread_mutex_consistent(&holder.life);
        if (status == 0) return Adopt(block, i, self);
    }
    return 0;
}

// Takes the first free holder number, and its life mutex with it; 0 when every one is in use.
std::uint32_t TakeHolderNumber(SharedBlock &block, const ThreadName &self) noexcept {
    for (std::uint32_t i = 0; i < kHolders; ++i) {
        pthread_mutex_t *life = &block.holders[i].life;
        int status = pthread_mutex_trylock(life);
        if (status == EOWNERDEAD) status = pthread_mutex_consistent(life);
        if (status == 0) return Adopt(block, i, self);
    }
    return 0;
}

// Plain data, so that an ending thread runs nothing of the library (which may be unloaded by then);
// the kernel marks the life mutexes it still holds as left by a dead owner.
struct Registration {
    ObjectId id;
    SharedBlock *block;  // one mapping of the object; never unmapped
    // 0: the entry is free. With kNumberless, the thread holds the lock without a number, and the
    // entry lasts only as long as that hold.
    std::uint32_t number;
};
constexpr int kRegistrations = 8;
// Zero from the start, so that reaching it runs no initialisation check.
constinit thread_local Registration t_registrations[kRegistrations] = {};

// A holder that handed the lock over still stands in the word until the thread it chose takes it.
bool Holds(const Registration &entry) noexcept {
    const std::uint64_t word = entry.block->word.load(std::memory_order_relaxed);
    return HolderOf(word) == entry.number && !(word & kHandOffPending);
}

// Another copy of the library loaded in this thread may still use the number.
void GiveBack(Registration &entry) noexcept {
    Holder &holder = entry.block->holders[entry.number - 1];
    if (holder.loads.fetch_sub(1, std::memory_order_relaxed) == 1) {
        holder.thread.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(&holder.life);
    }
    entry = {};
}

// A forked child's only thread starts with none: the life mutexes stay its parent thread's.
void ForgetRegistrations() noexcept {
    for (Registration &registration : t_registrations) registration = {};
}

// The entry a thread used last, found through a key of the thread library's, not through the dynamic
// loader as a thread_local of a loaded library is, and without a search. Not a thread_local of another
// TLS model: initial-exec takes static TLS that a library loaded and unloaded again may run out of,
// and TLS descriptors lose vector registers on their slow path in glibc before 2.39 (BZ 31372). The key
// has no destructor, so an ending thread runs nothing of the library; it lives while a lock does.
pthread_mutex_t g_key_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_key_t g_last_used_key;
int g_key_users = 0;  // locks alive; the key exists while this is positive
bool g_key_made = false;

bool TakeKey() noexcept {
    pthread_mutex_lock(&g_key_mutex);
    if (g_key_users++ == 0) g_key_made = pthread_key_create(&g_last_used_key, nullptr) == 0;
    const bool made = g_key_made;
    pthread_mutex_unlock(&g_key_mutex);
    return made;
}

void GiveBackKey() noexcept {
    pthread_mutex_lock(&g_key_mutex);
    if (--g_key_users == 0 && g_key_made) {
        pthread_key_delete(g_last_used_key);
        g_key_made = false;
    }
    pthread_mutex_unlock(&g_key_mutex);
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
        if (!shared_.block) {
            local_ = LocalMutexOrLastResort(object_);
        } else {
            keyed_ = TakeKey();
        }
    }

    // The calling thread gives its number back, unless it holds the lock: when the library is
    // unloaded its registrations go with it, and the number would stay taken until the thread ends.
    ~PosixNamedLock() override {
        if (!shared_.block) return;
        for (Registration &entry : t_registrations) {
            if (entry.number != 0 && !(entry.number & kNumberless) && entry.id == shared_.id && !Holds(entry))
                GiveBack(entry);
        }
        GiveBackKey();
    }

    // The free lock taken by a thread that used it last: what every call pays, so all else is out
    // of line.
    void Lock() noexcept override {
        SharedBlock *const block = shared_.block;
        if (keyed_) [[likely]] {
            const auto *const last = static_cast<const Registration *>(pthread_getspecific(g_last_used_key));
            std::uint64_t word = 0;
            if (last && last->block == block &&
                block->word.compare_exchange_strong(word, last->number, std::memory_order_acquire))
                [[likely]] {
                block->depth = 1;
                return;
            }
        }
        LockSlowly();
    }

    void Unlock() noexcept override {
        SharedBlock *const block = shared_.block;
        if (!block) {
            pthread_mutex_unlock(local_);
            return;
        }
        if (--block->depth != 0) return;
        // A holder number alone: no sleeper, no one waiting to be handed the lock.
        std::uint64_t word = block->word.load(std::memory_order_relaxed);
        if (word <= kHolders && block->word.compare_exchange_strong(word, 0, std::memory_order_release))
            [[likely]]
            return;
        Released(*block, word);
    }

    bool IsShared() const noexcept override { return shared_.block != nullptr; }

private:
    // This thread's number for the object, or its stand-in while it holds the lock without one; 0
    // before its first use through this copy of the library.
    std::uint32_t RegisteredNumber() const noexcept {
        Registration *const registrations = t_registrations;
        for (int i = 0; i < kRegistrations; ++i) {
            if (registrations[i].number != 0 && registrations[i].id == shared_.id) {
                Remember(registrations[i]);
                return registrations[i].number;
            }
        }
        return 0;
    }

    void Remember(Registration &entry) const noexcept {
        if (keyed_) pthread_setspecific(g_last_used_key, &entry);
    }

    [[gnu::noinline]] void LockSlowly() noexcept {
        SharedBlock *const block = shared_.block;
        if (!block) {
            pthread_mutex_lock(local_);
            return;
        }
        std::uint32_t me = 0;
        const Registration *const last =
            keyed_ ? static_cast<const Registration *>(pthread_getspecific(g_last_used_key)) : nullptr;
        if (last && last->block == block) {
            me = last->number;
        } else {
            me = RegisteredNumber();
            if (me == 0) [[unlikely]] {
                me = Register();
                if (me == 0) return;  // taken without a number
            }
        }
        std::uint64_t word = 0;
        if (block->word.compare_exchange_strong(word, me, std::memory_order_acquire)) {
            block->depth = 1;
            return;
        }
        LockHeld(*block, me, word);
    }

    // The word was not free: this thread's already, or another's to wait for.
    [[gnu::noinline]] static void LockHeld(SharedBlock &block, std::uint32_t me,
                                           std::uint64_t word) noexcept {
        if (HolderOf(word) == me && !(word & kHandOffPending)) {
            ++block.depth;
            return;
        }
        Wait(block, me);
        block.depth = 1;
    }

    [[gnu::noinline]] void Released(SharedBlock &block, std::uint64_t word) noexcept {
        const bool numberless = (word & kNumberless) != 0;
        Release(block, word);
        if (numberless) {
            for (Registration &entry : t_registrations) {
                if ((entry.number & kNumberless) && entry.id == shared_.id) entry = {};
            }
        }
    }

    // The number this thread already holds, else a free one. With none free the thread takes the lock
    // without a number, so that nothing waits for one, and 0 says it is taken; it tries for a number
    // again on its next outermost use.
    [[gnu::noinline]] std::uint32_t Register() noexcept {
        Registration *const entry = FreeRegistration();
        SharedBlock &block = *shared_.block;
        const ThreadName self = CurrentThread();
        std::uint32_t number = FindOwnNumber(block, self);
        if (number == 0) number = TakeHolderNumber(block, self);
        if (number != 0) {
            *entry = {shared_.id, shared_.block, number};
            Remember(*entry);
            return number;
        }
        // Thread ids stay below kNumberless. No check for this thread's own hold: it has none, having
        // no entry, and a thread of another pid namespace may have the same id.
        const std::uint32_t me = kNumberless | (std::uint32_t(self.thread) & (kNumberless - 1));
        std::uint64_t word = 0;
        if (!block.word.compare_exchange_strong(word, me, std::memory_order_acquire)) Wait(block, me);
        block.depth = 1;
        *entry = {shared_.id, shared_.block, me};
        Remember(*entry);
        return 0;
    }

    static Registration *FreeRegistration() noexcept {
        Registration *const registrations = t_registrations;
        for (;;) {
            for (int i = 0; i < kRegistrations; ++i) {
                if (registrations[i].number == 0) return &registrations[i];
            }
            // Else an entry whose lock this thread does not hold goes, and its number with it.
            for (int i = 0; i < kRegistrations; ++i) {
                Registration &entry = registrations[i];
                if (!(entry.number & kNumberless) && !Holds(entry)) {
                    GiveBack(entry);
                    return &entry;
                }
            }
            // The thread holds a lock of every entry and waits for itself; no caller holds more than
            // one at a time.
            const timespec interval = LookInterval();
            nanosleep(&interval, nullptr);
        }
    }

    // A hold lasts about 100 ns; a pause takes from a few to some 40 ns by processor. A waiter spins
    // through about one hold before it sleeps: longer spins, measured with eight threads on one lock,
    // cost more in lines bounced between cores than they saved in sleeps.
    static constexpr int kSpinRounds = 4;
    // Times a waiter with a number sleeps on the word and loses the lock to others before it asks to
    // be handed it.
    static constexpr int kSleepsBeforeHandOff = 2;

    static bool Spin(SharedBlock &block, std::uint32_t me) noexcept {
        for (int round = 0; round < kSpinRounds; ++round) {
            std::uint64_t word = block.word.load(std::memory_order_relaxed);
            if (TryTake(block, word, me)) return true;
            Pause();
        }
        return false;
    }

    static void Wait(SharedBlock &block, std::uint32_t me) noexcept {
        for (int sleeps = 0;; ++sleeps) {
            if (Spin(block, me)) return;
            if (!(me & kNumberless) && sleeps == kSleepsBeforeHandOff) {
                WaitHandedOver(block, me);
                return;
            }
            if (SleepOnWord(block, me)) return;
        }
    }

    // Asleep on the word, counted so that a release wakes it; true when it took the lock meanwhile,
    // or from a dead holder at the look.
    static bool SleepOnWord(SharedBlock &block, std::uint32_t me) noexcept {
        const timespec interval = LookInterval();
        std::uint64_t word = block.word.load();
        do {
            if (TryTake(block, word, me)) return true;
            if ((word & kSleepersMask) == kSleepersMask) {
                nanosleep(&interval, nullptr);
                return false;
            }
        } while (!block.word.compare_exchange_weak(word, word + kSleeper));
        // Marked after it is counted, unmarked before it is not: a death between the two leaves at most
        // a count too high, never one too low.
        std::atomic<std::uint32_t> *const asleep =
            (me & kNumberless) ? nullptr : &block.holders[me - 1].asleep;
        if (asleep) asleep->store(1);
        // A release sets kWoken in the half slept on, so a wake that came before the sleep is not lost.
        const bool timed_out =
            Futex(HolderHalf(block.word), FUTEX_WAIT, std::uint32_t(word), &interval) != 0 &&
            errno == ETIMEDOUT;
        if (asleep) asleep->store(0);
        // Whichever sleeper runs first lets the next release wake another; a spare wake costs only time.
        word = block.word.load();
        while (!block.word.compare_exchange_weak(word, (word - kSleeper) & ~kWoken)) {
        }
        return timed_out && TakeOver(block, me);
    }

    // A waiter with a number asks to be handed the lock, and sleeps on its own spot until it is, or
    // until it finds the holder dead; a thread that was handed the lock has been taken off `wanting`.
    static void WaitHandedOver(SharedBlock &block, std::uint32_t me) noexcept {
        std::atomic<std::uint32_t> &spot = block.holders[me - 1].spot;
        for (;;) {
            spot.store(kSpotIdle);
            std::uint64_t word = block.word.load();
            if (TryTake(block, word, me)) break;
            if (!IsWanting(block, me)) {
                WantingWord(block, me).fetch_or(WantingBit(me));
                continue;
            }
            if (!(word & kHandOffWanted)) {
                block.word.compare_exchange_strong(word, word | kHandOffWanted);
                continue;
            }
            bool taken = false;
            for (int round = 0; round < kSpinRounds && !taken; ++round) {
                Pause();
                word = block.word.load(std::memory_order_relaxed);
                taken = TryTake(block, word, me);
            }
            if (taken) break;
            // Asleep only after the hander can see so: it swaps the spot after it sets the word.
            std::uint32_t idle = kSpotIdle;
            if (!spot.compare_exchange_strong(idle, kSpotAsleep)) continue;
            word = block.word.load();
            if (TryTake(block, word, me)) break;
            const timespec interval = LookInterval();
            if (Futex(reinterpret_cast<std::uint32_t *>(&spot), FUTEX_WAIT, kSpotAsleep, &interval) != 0 &&
                errno == ETIMEDOUT && TakeOver(block, me))
                break;
        }
        spot.store(kSpotIdle);
        ClaimWanting(block, me);
    }

    // The periodic look: a lock handed to a thread that is gone since, or held by a dead holder.
    static bool TakeOver(SharedBlock &block, std::uint32_t me) noexcept {
        std::uint64_t word = block.word.load();
        if (word & kHandOffPending) {
            const std::uint32_t chosen = block.handed_to.load();
            if (chosen == me || SameLiveThread(block, chosen, block.handed_thread.load())) return false;
            return block.word.compare_exchange_strong(word, (word & ~(kHolderMask | kHandOffPending)) | me,
                                                      std::memory_order_acquire);
        }
        return TakeFromDeadHolder(block, word, me);
    }

    // Holding the holder's life mutex keeps its number from being taken again while the word is
    // looked at, so a word that still shows it is the dead holder's. A holder without a number has no
    // life mutex to tell whether it lives, and is waited for.
    static bool TakeFromDeadHolder(SharedBlock &block, std::uint64_t word, std::uint32_t me) noexcept {
        const std::uint32_t holder = HolderOf(word);
        const std::uint64_t taken = (word & ~kHolderMask) | me;
        if (holder & kNumberless) return false;
        if (holder == 0 || holder > kHolders)
            return block.word.compare_exchange_strong(word, taken, std::memory_order_acquire);
        pthread_mutex_t *life = &block.holders[holder - 1].life;
        int status = pthread_mutex_trylock(life);
        // Alive, or being looked at by another waiter. EDEADLK: held by a thread with this one's id,
        // alive too (of another pid namespace, or this thread through a registration it lost).
        if (status == EBUSY || status == EDEADLK) return false;
        if (status == EOWNERDEAD) {
            ForgetWaiter(block, holder - 1);
            status = pthread_mutex_consistent(life);
        }
        const bool took = block.word.compare_exchange_strong(word, taken, std::memory_order_acquire);
        if (status == 0) pthread_mutex_unlock(life);
        return took;
    }

    Mapping shared_;
    std::string object_;
    pthread_mutex_t *local_ = nullptr;
    bool keyed_ = false;
};

}  // namespace

std::unique_ptr<NamedLock> NamedLock::Open(std::string_view name) {
    static std::once_flag fork_handler;
    std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, ForgetRegistrations); });
    const std::string object = ObjectName(name);
    return std::make_unique<PosixNamedLock>(OpenShared(object), object);
}

}  // namespace tessorin::platform
