#include "platform/os/named_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/posix/named_lock_block.h"
#include "support/posix/child_process.h"
#include "support/test_seams.h"

namespace tessorin::platform {
namespace {

using tessorin::testing::Child;
using tessorin::testing::Pipe;

using namespace std::chrono_literals;

// Long enough for a thread that wrongly gets through a held lock to do so.
constexpr auto kGraceWait = 200ms;

std::string UserSuffix() {
    return ".uid-" + std::to_string(geteuid()) + ".v4";
}

// A name no other test or test process uses; its shared memory object goes with it.
class LockName {
public:
    LockName() : name_("tessorin-test-" + std::to_string(getpid()) + "-" + std::to_string(serial_++)) {}
    LockName(const LockName &) = delete;
    LockName &operator=(const LockName &) = delete;
    ~LockName() { shm_unlink(Object().c_str()); }

    const std::string &Get() const { return name_; }
    std::string Object() const { return "/" + name_ + UserSuffix(); }

private:
    static inline int serial_ = 0;
    std::string name_;
};

bool CreateObject(const std::string &object, mode_t mode) {
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd < 0) return false;
    const bool ok = fchmod(fd, mode) == 0;
    close(fd);
    return ok;
}

// The object's permission bits, or -1 when it cannot be examined.
int ObjectMode(const std::string &object) {
    const int fd = shm_open(object.c_str(), O_RDONLY, 0);
    if (fd < 0) return -1;
    struct stat info {};
    const int mode = fstat(fd, &info) == 0 && info.st_uid == geteuid() ? int(info.st_mode & 07777) : -1;
    close(fd);
    return mode;
}

void WaitUntil(const std::atomic<bool> &flag) {
    while (!flag.load()) std::this_thread::yield();
}

// Lost updates to a counter bumped under the two locks mean they did not exclude each other.
void ExpectMutualExclusion(NamedLock &first, NamedLock &second) {
    constexpr int kRounds = 2000;
    int counter = 0;
    auto bump = [&counter](NamedLock &lock) {
        for (int round = 0; round < kRounds; ++round) {
            NamedLockHolder hold(lock);
            const int seen = counter;
            std::this_thread::yield();
            counter = seen + 1;
        }
    };
    std::thread one(bump, std::ref(first));
    std::thread two(bump, std::ref(second));
    one.join();
    two.join();
    EXPECT_EQ(2 * kRounds, counter);
}

TEST(NamedLockTest, ObjectIsOwnerOnlyWhateverTheUmask) {
    for (const mode_t mask : {0000, 0022, 0077, 0777}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
        LockName name;
        const mode_t previous = umask(mask);
        const auto lock = NamedLock::Open(name.Get());
        umask(previous);
        EXPECT_TRUE(lock->IsShared());
        EXPECT_EQ(0600, ObjectMode(name.Object()));
    }
}

TEST(NamedLockTest, SlashInNameStillGivesSharedLock) {
    LockName base;
    const std::string object = "/nested_" + base.Get() + UserSuffix();
    const auto lock = NamedLock::Open("nested/" + base.Get());
    EXPECT_TRUE(lock->IsShared());
    EXPECT_EQ(0600, ObjectMode(object));
    shm_unlink(object.c_str());
}

TEST(NamedLockTest, WaitsForHolderProcessAndTakesLockWhenItDies) {
    LockName name;
    const auto lock = NamedLock::Open(name.Get());
    ASSERT_TRUE(lock->IsShared());
    Pipe held;
    Pipe release;
    Child holder([&] {
        held.CloseRead();
        release.CloseWrite();
        const auto child_lock = NamedLock::Open(name.Get());
        if (!child_lock->IsShared()) return 3;
        child_lock->Lock();
        held.WriteByte();
        release.ReadByte();
        return 0;  // still holding the lock
    });
    ASSERT_TRUE(holder.Started());
    held.CloseWrite();
    release.CloseRead();
    ASSERT_TRUE(held.ReadByte()) << "the child did not take the lock";

    std::atomic<bool> attempting{false};
    std::atomic<bool> released{false};
    bool released_before_taken = false;
    std::thread waiter([&] {
        attempting = true;
        lock->Lock();
        released_before_taken = released.load();
        lock->Unlock();
    });
    WaitUntil(attempting);
    std::this_thread::sleep_for(kGraceWait);
    released = true;
    release.CloseWrite();
    waiter.join();
    EXPECT_TRUE(released_before_taken);
    EXPECT_EQ(0, holder.Wait());

    // Recovered for good, not just passed through once.
    lock->Lock();
    EXPECT_TRUE(lock->IsShared());
    lock->Unlock();
}

// Each round of processes races to create a fresh lock; two locks made, or one built over another's
// use, show as lost updates.
TEST(NamedLockTest, ProcessesOpeningAtOnceShareOneLock) {
    constexpr int kTrials = 10;
    constexpr int kProcesses = 8;
    constexpr int kRounds = 100;
    void *memory = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, memory);
    volatile int *counter = static_cast<int *>(memory);
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        LockName name;
        *counter = 0;
        Pipe start;
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 0; i < kProcesses; ++i) {
            children.push_back(std::make_unique<Child>([&] {
                start.CloseWrite();
                if (start.ReadByte()) return 2;  // all start together at end of file
                const auto lock = NamedLock::Open(name.Get());
                if (!lock->IsShared()) return 3;
                for (int round = 0; round < kRounds; ++round) {
                    NamedLockHolder hold(*lock);
                    const int seen = *counter;
                    sched_yield();
                    *counter = seen + 1;
                }
                return 0;
            }));
            ASSERT_TRUE(children.back()->Started());
        }
        start.CloseWrite();
        for (const auto &child : children) EXPECT_EQ(0, child->Wait());
        EXPECT_EQ(kProcesses * kRounds, *counter);
    }
    munmap(memory, sizeof(int));
}

// A thread that ends while holding the lock, even recursively, dies as a holder: the next thread takes
// the lock over, and it still excludes.
TEST(NamedLockTest, ThreadThatEndsHoldingTheLockLeavesItToTheNext) {
    LockName name;
    const auto lock = NamedLock::Open(name.Get());
    ASSERT_TRUE(lock->IsShared());
    std::thread([&] {
        lock->Lock();
        lock->Lock();
    }).join();
    lock->Lock();
    EXPECT_TRUE(lock->IsShared());
    lock->Unlock();
    const auto other = NamedLock::Open(name.Get());
    ExpectMutualExclusion(*lock, *other);
}

// A forked child is another holder, not the thread it was forked from.
TEST(NamedLockTest, ForkedChildWaitsForTheParentsHold) {
    LockName name;
    const auto lock = NamedLock::Open(name.Get());
    ASSERT_TRUE(lock->IsShared());
    lock->Lock();
    Pipe taken;
    Child child([&] {
        taken.CloseRead();
        lock->Lock();
        taken.WriteByte();
        lock->Unlock();
        return 0;
    });
    ASSERT_TRUE(child.Started());
    taken.CloseWrite();
    pollfd ready{taken.ReadEnd(), POLLIN, 0};
    EXPECT_EQ(0, poll(&ready, 1, int(std::chrono::milliseconds(kGraceWait).count())))
        << "the child took the lock its parent holds";
    lock->Unlock();
    EXPECT_TRUE(taken.ReadByte());
    EXPECT_EQ(0, child.Wait());
}

struct ExistingObject {
    const char *label;
    bool finished_lock;  // else an empty object
    mode_t mode;
    bool shared;
};

void PrintTo(const ExistingObject &existing, std::ostream *out) {
    *out << existing.label;
}

class NamedLockExistingObjectTest : public ::testing::TestWithParam<ExistingObject> {};

TEST_P(NamedLockExistingObjectTest, IsUsedOnlyWhenOwnerOnlyAndComplete) {
    const ExistingObject &existing = GetParam();
    LockName name;
    if (existing.finished_lock) {
        ASSERT_TRUE(NamedLock::Open(name.Get())->IsShared());
        const int fd = shm_open(name.Object().c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(0, fchmod(fd, existing.mode));
        close(fd);
    } else {
        ASSERT_TRUE(CreateObject(name.Object(), existing.mode));
    }
    const auto lock = NamedLock::Open(name.Get());
    EXPECT_EQ(existing.shared, lock->IsShared());
    NamedLockHolder hold(*lock);
    EXPECT_EQ(int(existing.mode), ObjectMode(name.Object())) << "the object was altered";
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedLockExistingObjectTest,
                         ::testing::Values(ExistingObject{"OwnerOnly", true, 0600, true},
                                           ExistingObject{"OwnerOnlyExecutable", true, 0700, true},
                                           ExistingObject{"GroupReadable", true, 0640, false},
                                           ExistingObject{"OtherWritable", true, 0602, false},
                                           ExistingObject{"Everyone", true, 0666, false},
                                           ExistingObject{"EmptyOwnerOnly", false, 0600, false},
                                           ExistingObject{"EmptyEveryone", false, 0666, false}),
                         [](const ::testing::TestParamInfo<ExistingObject> &info) {
                             return info.param.label;
                         });

// Where shm_open keeps its objects.
constexpr char kShmDirectory[] = "/dev/shm";
constexpr char kFillerName[] = "filler";

bool WriteFile(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Gives this process a mount namespace of its own with a tmpfs of half a megabyte over /dev/shm, so that
// it can fill it without root and without touching the real one. Empty, or why it could not.
std::string MountSmallShm() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0 || unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + strerror(errno);
        // Mapped onto themselves, so that the lock's object keeps its usual name.
        const std::string uid_map = std::to_string(uid) + " " + std::to_string(uid) + " 1";
        const std::string gid_map = std::to_string(gid) + " " + std::to_string(gid) + " 1";
        if (!WriteFile("/proc/self/uid_map", uid_map) || !WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/gid_map", gid_map)) {
            return std::string("user namespace id maps: ") + strerror(errno);
        }
    }
    // Else the new mount would propagate back to the real /dev/shm.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making mounts private: ") + strerror(errno);
    }
    if (mount("tmpfs", kShmDirectory, "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=1777") != 0) {
        return std::string("mounting a tmpfs on /dev/shm: ") + strerror(errno);
    }
    return "";
}

// Takes every free page of /dev/shm. Empty, or what went wrong.
std::string FillShm() {
    const std::string path = std::string(kShmDirectory) + "/" + kFillerName;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "creating the filler: " + std::string(strerror(errno));
    static const char kPage[4096] = {};
    ssize_t count;
    while ((count = write(fd, kPage, sizeof kPage)) > 0) {
    }
    const int error = count < 0 ? errno : 0;
    close(fd);
    return error == ENOSPC ? "" : "filling /dev/shm ended with: " + std::string(strerror(error));
}

std::set<std::string> ShmEntries() {
    std::set<std::string> entries;
    if (DIR *directory = opendir(kShmDirectory)) {
        while (const dirent *entry = readdir(directory)) {
            const std::string entry_name = entry->d_name;
            if (entry_name != "." && entry_name != "..") entries.insert(entry_name);
        }
        closedir(directory);
    }
    return entries;
}

// Makes the object of `name` as a same-user process could: the right size and mode, but sparse. The
// size is taken from a lock published for the purpose. Empty, or what went wrong.
std::string MakeSparseLockObject(const LockName &name) {
    if (!NamedLock::Open(name.Get())->IsShared()) return "no shared lock to take the size from";
    int fd = shm_open(name.Object().c_str(), O_RDONLY, 0);
    if (fd < 0) return "opening the lock: " + std::string(strerror(errno));
    struct stat info {};
    const bool examined = fstat(fd, &info) == 0;
    close(fd);
    if (!examined) return "examining the lock: " + std::string(strerror(errno));
    shm_unlink(name.Object().c_str());
    fd = shm_open(name.Object().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    const bool ok = fd >= 0 && fchmod(fd, 0600) == 0 && ftruncate(fd, info.st_size) == 0;
    const std::string why = ok ? "" : "making the sparse object: " + std::string(strerror(errno));
    if (fd >= 0) close(fd);
    return why;
}

struct FullShm {
    const char *label;
    enum { Nothing, PublishedLock, SparseObject } before_filling;
    bool shared;
};

void PrintTo(const FullShm &full, std::ostream *out) {
    *out << full.label;
}

class NamedLockFullShmTest : public ::testing::TestWithParam<FullShm> {};

// On a full tmpfs an unbacked page of the object faults on its first touch through the mapping. Run in
// a child, so that the signal it would raise takes the child and not the test binary.
TEST_P(NamedLockFullShmTest, OpensWithoutFaultingAndLeavesNoTemporaryObject) {
    constexpr int kPassed = 0;
    constexpr int kFailed = 10;
    constexpr int kSkipped = 11;
    const FullShm &full = GetParam();
    LockName name;
    Pipe report;
    Child child([&] {
        report.CloseRead();
        auto finish = [&](int code, const std::string &why) {
            if (!why.empty() && write(report.WriteEnd(), why.data(), why.size()) < 0) return kFailed;
            return code;
        };
        if (const std::string why = MountSmallShm(); !why.empty()) return finish(kSkipped, why);
        if (full.before_filling == FullShm::PublishedLock && !NamedLock::Open(name.Get())->IsShared()) {
            return finish(kFailed, "the lock could not be published before /dev/shm was filled");
        }
        if (full.before_filling == FullShm::SparseObject) {
            if (const std::string why = MakeSparseLockObject(name); !why.empty()) return finish(kFailed, why);
        }
        if (const std::string why = FillShm(); !why.empty()) return finish(kFailed, why);

        const auto lock = NamedLock::Open(name.Get());
        if (lock->IsShared() != full.shared) {
            return finish(kFailed, std::string("the lock is ") + (full.shared ? "not " : "") + "shared");
        }
        { NamedLockHolder hold(*lock); }

        std::set<std::string> expected{kFillerName};
        if (full.before_filling != FullShm::Nothing) expected.insert(name.Object().substr(1));
        std::string left;
        for (const std::string &entry : ShmEntries()) {
            if (!expected.count(entry)) left += " " + entry;
        }
        return left.empty() ? kPassed : finish(kFailed, "left in /dev/shm:" + left);
    });
    ASSERT_TRUE(child.Started());
    report.CloseWrite();
    std::string why;
    char buffer[256];
    ssize_t count;
    while ((count = read(report.ReadEnd(), buffer, sizeof buffer)) > 0) why.append(buffer, count);
    const int code = child.Wait();
    if (code == kSkipped) GTEST_SKIP() << "no private /dev/shm: " << why;
    EXPECT_EQ(kPassed, code) << (code == kFailed ? why
                                                 : "the child died: a signal, or a sanitizer's report of one "
                                                   "on standard error");
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedLockFullShmTest,
                         ::testing::Values(FullShm{"NothingPublished", FullShm::Nothing, false},
                                           FullShm{"LockPublishedBefore", FullShm::PublishedLock, true},
                                           FullShm{"SparseObjectOfLockSize", FullShm::SparseObject, false}),
                         [](const ::testing::TestParamInfo<FullShm> &info) { return info.param.label; });

enum class Kind { Shared, Fallback };

const char *KindName(Kind kind) {
    return kind == Kind::Shared ? "Shared" : "Fallback";
}
void PrintTo(Kind kind, std::ostream *out) {
    *out << KindName(kind);
}

class NamedLockKindTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        // An object that others can reach forces the fallback.
        if (GetParam() == Kind::Fallback) {
            ASSERT_TRUE(CreateObject(name_.Object(), 0666));
        }
    }

    std::unique_ptr<NamedLock> OpenLock() {
        auto lock = NamedLock::Open(name_.Get());
        EXPECT_EQ(GetParam() == Kind::Shared, lock->IsShared());
        return lock;
    }

    LockName name_;
};

TEST_P(NamedLockKindTest, RecursiveOnOneThread) {
    const auto lock = OpenLock();
    lock->Lock();
    lock->Lock();
    std::atomic<bool> attempting{false};
    std::atomic<int> unlocks{0};
    int unlocks_before_taken = -1;
    std::thread other([&] {
        attempting = true;
        NamedLockHolder hold(*lock);
        unlocks_before_taken = unlocks.load();
    });
    WaitUntil(attempting);
    unlocks = 1;
    lock->Unlock();
    std::this_thread::sleep_for(kGraceWait);
    unlocks = 2;
    lock->Unlock();
    other.join();
    EXPECT_EQ(2, unlocks_before_taken);
}

TEST_P(NamedLockKindTest, TwoLocksOfOneNameExcludeEachOtherAcrossThreads) {
    const auto first = OpenLock();
    const auto second = OpenLock();
    ExpectMutualExclusion(*first, *second);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NamedLockKindTest, ::testing::Values(Kind::Shared, Kind::Fallback),
                         [](const ::testing::TestParamInfo<Kind> &info) { return KindName(info.param); });

// Long enough for a scenario whose threads wrongly wait for a holder number to be seen stuck.
constexpr auto kScenarioLimit = std::chrono::seconds(30);

// Takes, in a process of its own, every free holder number of a lock but the last `leave`, so that
// threads that come later find none (or only those) free; gives them back at the end of the test.
class NumberTaker {
public:
    NumberTaker(const LockName &name, std::uint32_t leave)
        : child_([&] {
              ready_.CloseRead();
              release_.CloseWrite();
              const int fd = shm_open(name.Object().c_str(), O_RDWR, 0);
              if (fd < 0) return 2;
              void *memory =
                  mmap(nullptr, sizeof(named_lock::SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
              close(fd);
              if (memory == MAP_FAILED) return 3;
              std::vector<pthread_mutex_t *> taken;
              for (named_lock::Holder &holder : static_cast<named_lock::SharedBlock *>(memory)->holders) {
                  int status = pthread_mutex_trylock(&holder.life);
                  if (status == EOWNERDEAD) status = pthread_mutex_consistent(&holder.life);
                  if (status == 0) taken.push_back(&holder.life);
              }
              for (std::uint32_t i = 0; i < leave && !taken.empty(); ++i) {
                  pthread_mutex_unlock(taken.back());
                  taken.pop_back();
              }
              ready_.WriteByte();
              release_.ReadByte();
              for (pthread_mutex_t *life : taken) pthread_mutex_unlock(life);
              return 0;
          }) {
        ready_.CloseWrite();
        release_.CloseRead();
    }

    ~NumberTaker() {
        release_.CloseWrite();
        child_.WaitFor(kScenarioLimit);
    }

    // False when it could not take them.
    bool Ready() const { return child_.Started() && ready_.ReadByte(); }

private:
    Pipe ready_;
    Pipe release_;
    Child child_;
};

// Whether another thread that tries `lock` gets in only after `release`, which runs a grace wait
// after it began trying.
bool WaitsUntilReleased(NamedLock &lock, const std::function<void()> &release) {
    std::atomic<bool> attempting{false};
    std::atomic<bool> released{false};
    bool released_before_taken = false;
    std::thread waiter([&] {
        attempting = true;
        NamedLockHolder hold(lock);
        released_before_taken = released.load();
    });
    WaitUntil(attempting);
    std::this_thread::sleep_for(kGraceWait);
    released = true;
    release();
    waiter.join();
    return released_before_taken;
}

// Runs `scenario` in a child process; its exit code, or Child::kStillRunning when it did not end in
// time, which is how a thread waiting for a number shows.
int RunScenario(const std::function<int()> &scenario) {
    Child child(scenario);
    return child.Started() ? child.WaitFor(kScenarioLimit) : -1;
}

// ---- Waiting: exclusion, wake-ups, dead holders, bounded waits --------------------------------------

// The look for a dead holder made long for a test: a waiter that a release fails to wake then stays
// asleep past the scenario's limit, and the scenario fails instead of being rescued by the look.
class LongLook {
public:
    LongLook() { SetNamedLockLookMilliseconds(60 * 60 * 1000); }
    LongLook(const LongLook &) = delete;
    LongLook &operator=(const LongLook &) = delete;
    ~LongLook() { SetNamedLockLookMilliseconds(kShippedLockLookMilliseconds); }
};

// A counter in memory shared with forked children.
class SharedCounter {
public:
    SharedCounter()
        : memory_(mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
    SharedCounter(const SharedCounter &) = delete;
    SharedCounter &operator=(const SharedCounter &) = delete;
    ~SharedCounter() {
        if (Mapped()) munmap(memory_, sizeof(Counts));
    }

    bool Mapped() const { return memory_ != MAP_FAILED; }
    // Bumped under the lock with a plain read and write, so that a second holder loses an update.
    void BumpUnderLock(bool yield) {
        const int seen = counts()->plain;
        if (yield) sched_yield();
        counts()->plain = seen + 1;
        counts()->seen.store(seen + 1, std::memory_order_relaxed);
    }
    int Plain() const { return counts()->plain; }
    // The count as any thread may read it while others hold the lock.
    int Seen() const { return counts()->seen.load(std::memory_order_relaxed); }

private:
    struct Counts {
        int plain;
        std::atomic<int> seen;
    };
    Counts *counts() const { return static_cast<Counts *>(memory_); }
    void *memory_;
};

// The block of a published lock, mapped a second time to watch who waits.
class BlockView {
public:
    explicit BlockView(const LockName &name) {
        const int fd = shm_open(name.Object().c_str(), O_RDWR, 0);
        if (fd < 0) return;
        void *memory =
            mmap(nullptr, sizeof(named_lock::SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (memory != MAP_FAILED) block_ = static_cast<named_lock::SharedBlock *>(memory);
    }
    BlockView(const BlockView &) = delete;
    BlockView &operator=(const BlockView &) = delete;
    ~BlockView() {
        if (block_) munmap(block_, sizeof(named_lock::SharedBlock));
    }

    bool Mapped() const { return block_ != nullptr; }
    // The holder number of a thread that has used the lock, or 0.
    std::uint32_t NumberOf(pid_t pid, pid_t tid) const {
        const std::uint64_t thread = std::uint64_t(std::uint32_t(pid)) << 32 | std::uint32_t(tid);
        for (std::uint32_t i = 0; i < named_lock::kHolders; ++i) {
            if (block_->holders[i].thread.load() == thread) return i + 1;
        }
        return 0;
    }
    bool SomeoneAsksForHandOff() const { return block_->word.load() & named_lock::kHandOffWanted; }
    // The thread of `number` waits to be handed the lock, and releases will hand it over.
    bool AsksForHandOff(std::uint32_t number) const {
        const bool listed = (block_->wanting[(number - 1) / 64].load() >> ((number - 1) % 64)) & 1;
        return listed && (block_->word.load() & named_lock::kHandOffWanted);
    }

private:
    named_lock::SharedBlock *block_ = nullptr;
};

// Long enough for a waiter that loses the lock through two looks for a dead holder to ask for it.
constexpr auto kAskLimit = 10s;

// For a process a scenario forks: killed with the scenario when it overruns, not left waiting.
void DieWithScenario() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Polls `condition` until it holds or `limit` passes.
bool Eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Exclusion {
    const char *label;
    bool yield_while_holding;  // so that waiters sleep, and every wake-up path is taken
};

void PrintTo(const Exclusion &exclusion, std::ostream *out) {
    *out << exclusion.label;
}

class NamedLockExclusionTest : public ::testing::TestWithParam<Exclusion> {};

// Threads of several processes bump one counter; a lost update is a second holder, and a wake-up that
// a release failed to make leaves a waiter asleep past the limit.
TEST_P(NamedLockExclusionTest, ThreadsOfSeveralProcessesExcludeExactlyAndAreWoken) {
    constexpr int kProcesses = 3;
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    const bool yield = GetParam().yield_while_holding;
    LockName name;
    ASSERT_TRUE(NamedLock::Open(name.Get())->IsShared());
    SharedCounter counter;
    ASSERT_TRUE(counter.Mapped());
    const LongLook long_look;
    const int outcome = RunScenario([&] {
        auto bump = [&](NamedLock &lock) {
            for (int round = 0; round < kRounds; ++round) {
                NamedLockHolder hold(lock);
                counter.BumpUnderLock(yield);
            }
        };
        auto run_threads = [&] {
            const auto lock = NamedLock::Open(name.Get());
            if (!lock->IsShared()) return 3;
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) threads.emplace_back(bump, std::ref(*lock));
            for (std::thread &thread : threads) thread.join();
            return 0;
        };
        // Forked before this process starts threads of its own.
        std::vector<std::unique_ptr<Child>> children;
        for (int i = 1; i < kProcesses; ++i) {
            children.push_back(std::make_unique<Child>([&] {
                DieWithScenario();
                return run_threads();
            }));
        }
        int status = run_threads();
        for (const auto &child : children) {
            if (child->WaitFor(kScenarioLimit) != 0) status = 4;
        }
        return status;
    });
    EXPECT_EQ(0, outcome) << "a waiter was not woken, or a process could not share the lock";
    EXPECT_EQ(kProcesses * kThreads * kRounds, counter.Plain());
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedLockExclusionTest,
                         ::testing::Values(Exclusion{"Bare", false}, Exclusion{"YieldingHolder", true}),
                         [](const ::testing::TestParamInfo<Exclusion> &info) { return info.param.label; });

// Waiters asleep through long holds, some long enough to ask for the lock to be handed over, are woken
// by the releases alone: the holder lets go and takes the lock straight back a few times, so that
// woken waiters lose it again, and then lets it go for good.
TEST(NamedLockTest, ReleasesWakeEveryWaiterWithoutTheLook) {
    constexpr int kThreads = 4;
    constexpr int kProcessThreads = 2;
    constexpr int kRetakes = 6;
    LockName name;
    ASSERT_TRUE(NamedLock::Open(name.Get())->IsShared());
    const LongLook long_look;
    EXPECT_EQ(0, RunScenario([&] {
                  const auto lock = NamedLock::Open(name.Get());
                  lock->Lock();
                  auto take_once = [&](NamedLock &waited) { NamedLockHolder hold(waited); };
                  Child waiting_process([&] {
                      DieWithScenario();
                      const auto child_lock = NamedLock::Open(name.Get());
                      std::vector<std::thread> threads;
                      for (int t = 0; t < kProcessThreads; ++t)
                          threads.emplace_back(take_once, std::ref(*child_lock));
                      for (std::thread &thread : threads) thread.join();
                      return 0;
                  });
                  std::vector<std::thread> threads;
                  for (int t = 0; t < kThreads; ++t) threads.emplace_back(take_once, std::ref(*lock));
                  for (int retake = 0; retake < kRetakes; ++retake) {
                      std::this_thread::sleep_for(50ms);
                      lock->Unlock();
                      lock->Lock();
                  }
                  lock->Unlock();
                  for (std::thread &thread : threads) thread.join();
                  return waiting_process.WaitFor(kScenarioLimit);
              }));
}

struct Death {
    const char *label;
    bool holder_dies;  // else a waiter that asked for the lock to be handed over dies
};

void PrintTo(const Death &death, std::ostream *out) {
    *out << death.label;
}

class NamedLockDeathTest : public ::testing::TestWithParam<Death> {};

// A process is killed while threads of this process and another wait, each of them long enough to ask
// for the lock to be handed over: its holder, or the waiter a release would hand it to next. The others
// still get the lock, one after another.
TEST_P(NamedLockDeathTest, OthersGetTheLockWhenAProcessDiesAmongItsWaiters) {
    constexpr int kThreads = 3;
    const bool holder_dies = GetParam().holder_dies;
    LockName name;
    ASSERT_TRUE(NamedLock::Open(name.Get())->IsShared());
    BlockView view(name);
    ASSERT_TRUE(view.Mapped());
    EXPECT_EQ(0, RunScenario([&] {
                  const auto lock = NamedLock::Open(name.Get());
                  Pipe held;
                  // The one killed: it takes the lock and keeps it, or waits for it.
                  if (!holder_dies) lock->Lock();
                  Child victim([&] {
                      DieWithScenario();
                      held.CloseRead();
                      const auto child_lock = NamedLock::Open(name.Get());
                      if (holder_dies) child_lock->Lock();
                      held.WriteByte();
                      if (!holder_dies) child_lock->Lock();
                      pause();
                      return 0;
                  });
                  held.CloseWrite();
                  if (!victim.Started() || !held.ReadByte()) return 10;
                  int taken = 0;
                  auto take_once = [&] {
                      NamedLockHolder hold(*lock);
                      ++taken;
                  };
                  Child other_waiter([&] {
                      DieWithScenario();
                      const auto child_lock = NamedLock::Open(name.Get());
                      NamedLockHolder hold(*child_lock);
                      return 0;
                  });
                  std::vector<std::thread> threads;
                  for (int t = 0; t < kThreads; ++t) threads.emplace_back(take_once);
                  const bool asked = Eventually(
                      [&] {
                          if (holder_dies) return view.SomeoneAsksForHandOff();
                          const std::uint32_t number = view.NumberOf(victim.Pid(), victim.Pid());
                          return number != 0 && view.AsksForHandOff(number);
                      },
                      kAskLimit);
                  if (!asked) return 11;
                  kill(victim.Pid(), SIGKILL);
                  if (victim.Wait() != -1) return 12;
                  if (!holder_dies) lock->Unlock();
                  for (std::thread &thread : threads) thread.join();
                  if (other_waiter.WaitFor(kScenarioLimit) != 0) return 13;
                  return taken == kThreads ? 0 : 14;
              }));
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedLockDeathTest,
                         ::testing::Values(Death{"Holder", true}, Death{"NextToBeHandedTheLock", false}),
                         [](const ::testing::TestParamInfo<Death> &info) { return info.param.label; });

// One waiter against threads of this process and another that take the lock again as soon as they give
// it back, and yield while they hold it, so that the waiter keeps losing it. Once it is seen asking
// for the lock to be handed over, each other holder gets the lock at most once before it does:
// releases hand the lock over in turn, and a turn comes round only after every other number's.
// Counted in holds, with the hold in progress when it was seen.
TEST(NamedLockTest, AWaiterAskingForTheLockGetsItWithinOneHoldOfEachOther) {
    constexpr int kThreads = 3;
    constexpr int kHammerers = kThreads + 1;  // and one in another process
    constexpr int kBound = kHammerers + 1;
    constexpr int kSamples = 20;
    constexpr int kMostWaits = 20000;
    LockName name;
    ASSERT_TRUE(NamedLock::Open(name.Get())->IsShared());
    BlockView view(name);
    ASSERT_TRUE(view.Mapped());
    SharedCounter counter;
    ASSERT_TRUE(counter.Mapped());
    void *memory =
        mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, memory);
    auto *stop = new (memory) std::atomic<bool>(false);
    auto hammer = [&](NamedLock &lock) {
        while (!stop->load(std::memory_order_relaxed)) {
            NamedLockHolder hold(lock);
            counter.BumpUnderLock(true);
        }
    };
    Child process([&] {
        const auto lock = NamedLock::Open(name.Get());
        hammer(*lock);
        return 0;
    });
    ASSERT_TRUE(process.Started());
    const auto lock = NamedLock::Open(name.Get());
    std::vector<std::thread> hammerers;
    for (int t = 0; t < kThreads; ++t) hammerers.emplace_back(hammer, std::ref(*lock));

    std::atomic<pid_t> waiter_tid{0};
    std::atomic<int> round{-1};
    std::atomic<int> sampled_round{-1};
    std::atomic<int> sampled_count{0};
    std::atomic<bool> done{false};
    int worst = 0;
    int samples = 0;
    std::thread waiter([&] {
        waiter_tid = gettid();
        for (int r = 0; r < kMostWaits && samples < kSamples; ++r) {
            round = r;
            NamedLockHolder hold(*lock);
            const int now = counter.Seen();
            if (sampled_round.load() == r) {
                worst = std::max(worst, now - sampled_count.load());
                ++samples;
            }
        }
        done = true;
    });
    std::thread watcher([&] {
        std::uint32_t number = 0;
        while (!done) {
            if (number == 0 && waiter_tid != 0) number = view.NumberOf(getpid(), waiter_tid);
            const int r = round.load();
            if (number == 0 || r == sampled_round.load() || !view.AsksForHandOff(number)) continue;
            const int count = counter.Seen();
            if (round.load() != r) continue;
            sampled_count = count;
            sampled_round = r;
        }
    });
    waiter.join();
    watcher.join();
    stop->store(true);
    for (std::thread &thread : hammerers) thread.join();
    EXPECT_EQ(0, process.WaitFor(kScenarioLimit));
    munmap(memory, sizeof(std::atomic<bool>));
    EXPECT_GT(samples, 0) << "the waiter was never seen asking for the lock to be handed over";
    EXPECT_LE(worst, kBound) << "holds by others after the waiter asked, in " << samples << " waits seen";
}

// A published lock whose holder numbers a test has another process take; the scenarios run in
// children, so that a thread that wrongly waits ends with them.
class NamedLockFullTableTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef __SANITIZE_THREAD__
        GTEST_SKIP() << "ThreadSanitizer follows at most 64 mutexes held by one thread";
#endif
        ASSERT_TRUE(NamedLock::Open(name_.Get())->IsShared());
    }

    void TakeNumbers(std::uint32_t leave) {
        taker_ = std::make_unique<NumberTaker>(name_, leave);
        ASSERT_TRUE(taker_->Ready()) << "the holder numbers could not be taken";
    }

    LockName name_;
    std::unique_ptr<NumberTaker> taker_;
};

// Threads of two processes that found no number free bump a shared counter under the lock, each
// nesting it, with a process that has one.
TEST_F(NamedLockFullTableTest, ThreadsWithoutANumberStillExcludeAndNest) {
    constexpr int kProcesses = 2;
    constexpr int kThreads = 2;
    constexpr int kRounds = 300;
    void *memory = mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, memory);
    volatile int *counter = static_cast<int *>(memory);
    *counter = 0;
    auto bump = [&](NamedLock &lock) {
        for (int round = 0; round < kRounds; ++round) {
            NamedLockHolder outer(lock);
            NamedLockHolder inner(lock);
            const int seen = *counter;
            sched_yield();
            *counter = seen + 1;
        }
    };
    Pipe numbered;
    Pipe start;
    std::vector<std::unique_ptr<Child>> children;
    children.push_back(std::make_unique<Child>([&] {
        numbered.CloseRead();
        const auto lock = NamedLock::Open(name_.Get());
        { NamedLockHolder hold(*lock); }
        numbered.WriteByte();
        if (!start.ReadByte()) return 2;
        bump(*lock);
        return 0;
    }));
    ASSERT_TRUE(children.back()->Started());
    numbered.CloseWrite();
    ASSERT_TRUE(numbered.ReadByte());
    TakeNumbers(0);
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(std::make_unique<Child>([&] {
            if (!start.ReadByte()) return 2;
            const auto lock = NamedLock::Open(name_.Get());
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) threads.emplace_back(bump, std::ref(*lock));
            for (std::thread &thread : threads) thread.join();
            return 0;
        }));
        ASSERT_TRUE(children.back()->Started());
    }
    // One byte each: the process taking the numbers holds the pipe open too.
    for (std::size_t i = 0; i < children.size(); ++i) ASSERT_TRUE(start.WriteByte());
    for (const auto &child : children)
        EXPECT_EQ(0, child->WaitFor(kScenarioLimit)) << "a thread waited for a holder number, or for itself";
    EXPECT_EQ((kProcesses * kThreads + 1) * kRounds, *counter);
    munmap(memory, sizeof(int));
}

// A holder without a number cannot be told dead from alive: a waiter that took such a word for a dead
// holder's would get in while it still holds the lock.
TEST_F(NamedLockFullTableTest, WaitersWaitForAHolderWithoutANumber) {
    TakeNumbers(0);
    EXPECT_EQ(0, RunScenario([&] {
                  const auto lock = NamedLock::Open(name_.Get());
                  lock->Lock();
                  return WaitsUntilReleased(*lock, [&] { lock->Unlock(); }) ? 0 : 1;
              }));
}

// A thread that gave its number back when its lock was destroyed leaves it to the next thread, which
// then holds the lock as one whose death is seen: it ends holding it and the lock is taken over.
TEST_F(NamedLockFullTableTest, DestroyingTheLockGivesBackTheNumber) {
    TakeNumbers(1);
    EXPECT_EQ(0, RunScenario([&] {
                  Pipe gave_back;
                  Pipe finish;
                  std::thread giver([&] {
                      {
                          const auto lock = NamedLock::Open(name_.Get());
                          NamedLockHolder hold(*lock);
                      }
                      gave_back.WriteByte();
                      finish.ReadByte();  // alive until the end, so that its own ending frees nothing
                  });
                  std::thread([&] {
                      gave_back.ReadByte();
                      NamedLock::Open(name_.Get())->Lock();  // and ends holding it
                  }).join();
                  const auto lock = NamedLock::Open(name_.Get());
                  lock->Lock();
                  lock->Unlock();
                  finish.CloseWrite();
                  giver.join();
                  return 0;
              }));
}

// Destroying one of a thread's locks while it holds the lock through another keeps the number: given
// back, it would let the next thread in as if that one were its holder.
TEST_F(NamedLockFullTableTest, DestroyingALockKeepsTheNumberOfItsThreadWhileItHoldsTheLock) {
    TakeNumbers(1);
    EXPECT_EQ(0, RunScenario([&] {
                  const auto held = NamedLock::Open(name_.Get());
                  held->Lock();
                  NamedLock::Open(name_.Get()).reset();
                  return WaitsUntilReleased(*held, [&] { held->Unlock(); }) ? 0 : 1;
              }));
}

}  // namespace
}  // namespace tessorin::platform
