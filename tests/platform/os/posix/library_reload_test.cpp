// The shared object loaded, used and unloaded again and again by one process, while the other
// processes of its user still get the library lock. Run under a user id of its own: the lock is the
// user's, so a regression stalls only this test, not the other tests or every process of the user.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/limits.h"
#include "platform/os/posix/named_lock_block.h"
#include "support/posix/child_process.h"
#include "tessorin.h"

namespace tessorin::testing {
namespace {

using namespace std::chrono_literals;
namespace layout = platform::named_lock;

constexpr int kCycles = 700;
// Threads besides the one that loads and unloads, each making one locked call into every load.
constexpr int kCallers = 7;
constexpr auto kCyclesLimit = 90s;
constexpr auto kCallLimit = 15s;

std::string ObjectName(uid_t uid) {
    return std::string("/") + core::kLibraryLockName + ".uid-" + std::to_string(uid) + layout::kLayoutSuffix;
}

std::set<unsigned long> IdsIn(const char *file) {
    std::set<unsigned long> ids;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // name:password:id:...
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second != std::string::npos) ids.insert(std::strtoul(line.c_str() + second + 1, nullptr, 10));
    }
    return ids;
}

// Ids that some lock of the library in /dev/shm is named for, of whatever layout.
std::set<unsigned long> IdsWithALock() {
    std::set<unsigned long> ids;
    const std::string prefix = std::string(core::kLibraryLockName) + ".uid-";
    if (DIR *directory = opendir("/dev/shm")) {
        while (const dirent *entry = readdir(directory)) {
            const std::string name = entry->d_name;
            if (name.rfind(prefix, 0) == 0)
                ids.insert(std::strtoul(name.c_str() + prefix.size(), nullptr, 10));
        }
        closedir(directory);
    }
    return ids;
}

// A user and group id that no account has and no lock of the library is named for. The search starts
// from an offset of this process's, so that runs of the suite side by side pick different ones.
std::optional<uid_t> UnusedId() {
    const std::set<unsigned long> users = IdsIn("/etc/passwd");
    const std::set<unsigned long> groups = IdsIn("/etc/group");
    const std::set<unsigned long> locked = IdsWithALock();
    constexpr uid_t kFirst = 60000;
    constexpr uid_t kCount = 5000;
    for (uid_t i = 0; i < kCount; ++i) {
        const uid_t id = kFirst + (uid_t(getpid()) + i) % kCount;
        if (!users.count(id) && !groups.count(id) && !locked.count(id)) return id;
    }
    return std::nullopt;
}

bool WriteFile(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Makes the calling process `id`: as root by setuid; else inside a user namespace of its own, where
// `id` stands for the caller's own user, so that the lock is still named for `id` and owner-checked
// against it. Empty, or why it could not.
std::string BecomeUser(uid_t id) {
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0)
            return std::string("setuid: ") + strerror(errno);
        return "";
    }
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0)
        return std::string("not root, and no user namespace: ") + strerror(errno);
    if (!WriteFile("/proc/self/uid_map", std::to_string(id) + " " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/gid_map", std::to_string(id) + " " + std::to_string(gid) + " 1"))
        return std::string("user namespace id maps: ") + strerror(errno);
    return "";
}

// Empty, or why the library is not there to load.
std::string CanLoadLibrary() {
    if (access(TESSORIN_LIBRARY_PATH, R_OK) != 0)
        return std::string("cannot read ") + TESSORIN_LIBRARY_PATH + ": " + strerror(errno);
    return "";
}

// Lines of /proc/self/maps that map the file at `path`, by its device and inode: the creator of the
// lock mapped it under a temporary name.
int MappingsOf(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    char device[32];
    std::snprintf(device, sizeof device, "%02x:%02x", major(info.st_dev), minor(info.st_dev));
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, permissions, offset, mapped_device;
        unsigned long long inode = 0;
        if (fields >> range >> permissions >> offset >> mapped_device >> inode && mapped_device == device &&
            inode == info.st_ino)
            ++count;
    }
    return count;
}

std::set<std::string> LoadedObjects() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *names) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::set<std::string> *>(names)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

// What the library brings in with it stays loaded, so that a cycle loads and unloads the library alone.
void KeepDependenciesLoaded() {
    const std::set<std::string> before = LoadedObjects();
    void *const library = dlopen(TESSORIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    const std::set<std::string> with = LoadedObjects();
    struct stat own {};
    stat(TESSORIN_LIBRARY_PATH, &own);
    for (const std::string &name : with) {
        struct stat info {};
        const bool is_library =
            stat(name.c_str(), &info) == 0 && info.st_dev == own.st_dev && info.st_ino == own.st_ino;
        if (!before.count(name) && !is_library) dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    dlclose(library);
}

using ReadIniFunction = decltype(&ReadIni);

// One locked call: a lookup with nothing to look up still takes the library lock.
void LockedCall(ReadIniFunction read_ini) {
    read_ini(nullptr, nullptr, nullptr);
}

// Threads that each make one locked call into every load, as a host's pool of workers would.
class Callers {
public:
    explicit Callers(int count) {
        for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
    }
    Callers(const Callers &) = delete;
    Callers &operator=(const Callers &) = delete;
    ~Callers() {
        {
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread &thread : threads_) thread.join();
    }

    // Returns once every thread made its call.
    void CallEach(ReadIniFunction read_ini) {
        std::unique_lock guard(mutex_);
        read_ini_ = read_ini;
        done_ = 0;
        ++round_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return done_ == int(threads_.size()); });
    }

private:
    void Run() {
        long seen = 0;
        std::unique_lock guard(mutex_);
        for (;;) {
            changed_.wait(guard, [&] { return stop_ || round_ != seen; });
            if (stop_) return;
            seen = round_;
            const ReadIniFunction read_ini = read_ini_;
            guard.unlock();
            LockedCall(read_ini);
            guard.lock();
            ++done_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    ReadIniFunction read_ini_ = nullptr;
    long round_ = 0;
    int done_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Loads, calls on each thread and unloads kCycles times; "ok", or what went wrong.
std::string CycleLoads(const std::string &object, Callers &callers) {
    KeepDependenciesLoaded();
    const std::string mapped_path = "/dev/shm" + object;
    int first_mappings = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        void *const library = dlopen(TESSORIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::string("dlopen: ") + dlerror();
        const auto read_ini = reinterpret_cast<ReadIniFunction>(dlsym(library, "ReadIni"));
        if (!read_ini) return "no ReadIni";
        LockedCall(read_ini);
        callers.CallEach(read_ini);
        if (dlclose(library) != 0) return std::string("dlclose: ") + dlerror();
        if (cycle == 0) {
            first_mappings = MappingsOf(mapped_path);
            if (first_mappings < 1)
                return "no mapping of " + mapped_path + " after a load: not the shared lock";
        }
    }
    const int mappings = MappingsOf(mapped_path);
    if (mappings != first_mappings)
        return std::to_string(mappings) + " mappings of the lock after " + std::to_string(kCycles) + " loads";
    return "ok";
}

// Holder numbers that no one else can take now.
int TakenNumbers(const std::string &object) {
    const int fd = shm_open(object.c_str(), O_RDWR, 0);
    if (fd < 0) return -1;
    void *const memory =
        mmap(nullptr, sizeof(layout::SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) return -1;
    int taken = 0;
    for (layout::Holder &holder : static_cast<layout::SharedBlock *>(memory)->holders) {
        int status = pthread_mutex_trylock(&holder.life);
        if (status == EOWNERDEAD) status = pthread_mutex_consistent(&holder.life);
        if (status == 0) {
            pthread_mutex_unlock(&holder.life);
        } else {
            ++taken;
        }
    }
    munmap(memory, sizeof(layout::SharedBlock));
    return taken;
}

// The lock's object of the test's user goes with the test, whoever made it.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(std::string object) : object_(std::move(object)) {}
    ~RemovedAtEnd() { shm_unlink(object_.c_str()); }

private:
    std::string object_;
};

// A host that loads the library, makes a locked call on each of its threads and unloads it, again and
// again: each load must reuse the mapping and the numbers its threads hold, and unloading gives back
// the unloading thread's, or the user's holder numbers run out, and every process of the user then
// waits in its first locked call.
TEST(LibraryReloadTest, LoadCallUnloadCyclesKeepOneMappingAndLeaveNumbersToOthers) {
    if (const std::string why = CanLoadLibrary(); !why.empty()) GTEST_SKIP() << why;
    const std::optional<uid_t> id = UnusedId();
    if (!id) GTEST_SKIP() << "no unused user id from 60000 on";
    const std::string object = ObjectName(*id);
    RemovedAtEnd removed(object);

    Pipe report;
    Pipe release;
    Child cycler([&] {
        report.CloseRead();
        release.CloseWrite();
        if (const std::string why = BecomeUser(*id); !why.empty()) {
            report.WriteLine("skip: " + why);
            return 0;
        }
        if (const std::string why = CanLoadLibrary(); !why.empty()) {
            report.WriteLine(why + ", as uid " + std::to_string(*id));
            return 0;
        }
        Callers callers(kCallers);
        report.WriteLine(CycleLoads(object, callers));
        release.ReadByte();  // its threads keep their numbers meanwhile
        return 0;
    });
    ASSERT_TRUE(cycler.Started());
    report.CloseWrite();
    release.CloseRead();
    const std::optional<std::string> cycled = report.ReadLine(kCyclesLimit);
    ASSERT_TRUE(cycled) << "the loads did not finish within " << kCyclesLimit.count()
                        << " s: a load or a locked call waits, for a holder number";
    if (cycled->rfind("skip: ", 0) == 0) GTEST_SKIP() << cycled->substr(6);
    ASSERT_EQ("ok", *cycled);

    // One kept by each caller, none by the thread that unloaded the library last.
    EXPECT_EQ(kCallers, TakenNumbers(object)) << "holder numbers taken";

    Pipe answered;
    Child other([&] {
        answered.CloseRead();
        if (const std::string why = BecomeUser(*id); !why.empty()) {
            answered.WriteLine(why);
            return 0;
        }
        void *const library = dlopen(TESSORIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            answered.WriteLine(std::string("dlopen: ") + dlerror());
            return 0;
        }
        LockedCall(reinterpret_cast<ReadIniFunction>(dlsym(library, "ReadIni")));
        answered.WriteLine("ok");
        dlclose(library);
        return 0;
    });
    ASSERT_TRUE(other.Started());
    answered.CloseWrite();
    const std::optional<std::string> call = answered.ReadLine(kCallLimit);
    EXPECT_EQ("ok", call.value_or("no answer: another process of the user waits in its first locked call"));

    release.CloseWrite();
    EXPECT_EQ(0, cycler.WaitFor(kCallLimit));
    EXPECT_EQ(0, other.WaitFor(kCallLimit));
}

}  // namespace
}  // namespace tessorin::testing
