// The shared object as a host sees it: loaded with dlopen, its exports only.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "core/limits.h"
#include "platform/os/named_lock.h"
#include "support/library.h"
#include "support/posix/own_user.h"

namespace tessorin::testing {
namespace {

std::set<std::string> ListedExports() {
    std::ifstream list(std::string(TESSORIN_SOURCE_DIR) + "/include/tessorin_exports.txt");
    std::set<std::string> names;
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#') names.insert(line);
    return names;
}

std::set<std::string> DefinedDynamicSymbols() {
    const std::string command = std::string("nm -D --defined-only ") + TESSORIN_LIBRARY_PATH;
    std::set<std::string> names;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        const auto space = text.rfind(' ');
        const std::string type = text.substr(text.find(' ') + 1, 1);
        const std::string name = text.substr(space + 1);
        // The version node the linker script defines is not a symbol of ours.
        if (type != "A") names.insert(name.substr(0, name.find('@')));
    }
    pclose(pipe);
    return names;
}

TEST(SharedLibraryTest, ExportsExactlyTheListedNames) {
    const std::set<std::string> listed = ListedExports();
    ASSERT_EQ(listed.size(), 16u);
    EXPECT_EQ(DefinedDynamicSymbols(), listed);
}

TEST(SharedLibraryTest, ShipsNoTestHook) {
    // The full symbol table, local symbols too: a hook compiled in would be there.
    const std::string command = std::string("nm -C ") + TESSORIN_LIBRARY_PATH;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) symbols += line;
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_NE(symbols.find("cAdoDBConnect"), std::string::npos) << "nm read no symbols";
    for (const char *hook : {"SetCreationFault", "SetStartupFault", "SetMessageBoxHook", "RegisterProvider"})
        EXPECT_EQ(symbols.find(hook), std::string::npos) << hook;
}

template <class Fn>
Fn Symbol(void *handle, const char *name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

TEST(SharedLibraryTest, LoadsConnectsAndUnloadsWithAConnectionOpen) {
    TempDir dir;
    void *handle = dlopen(TESSORIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto connect = Symbol<decltype(&cAdoDBConnect)>(handle, "cAdoDBConnect");
    auto disconnect = Symbol<decltype(&cAdoDBDisconnect)>(handle, "cAdoDBDisconnect");
    auto first = Symbol<decltype(&cAdoDBFirstConnection)>(handle, "cAdoDBFirstConnection");
    auto execute = Symbol<decltype(&cAdoDBExecute)>(handle, "cAdoDBExecute");
    auto number = Symbol<decltype(&cGetAdoDBErrorNumber)>(handle, "cGetAdoDBErrorNumber");
    auto version = Symbol<decltype(&cAdoDBVersion)>(handle, "cAdoDBVersion");
    ASSERT_TRUE(connect && disconnect && first && execute && number && version);

    EXPECT_EQ(Utf8(version()).rfind("Tessorin v3.1 ", 0), 0u);
    EXPECT_EQ(first(), -1);
    const std::u16string cs = U16("Provider=SQLite;Data Source=" + dir.File("a.db"));
    const std::int32_t a = connect(cs.c_str());
    ASSERT_EQ(a, 0) << number(-1);
    EXPECT_EQ(execute(a, u"create table t(x); insert into t values(1)"), 1);
    disconnect(a);
    EXPECT_EQ(first(), -1);
    ASSERT_EQ(connect(cs.c_str()), 0);
    EXPECT_EQ(execute(0, u"begin; insert into t values(2)"), 1);
    // Unloading closes the open connection: its open transaction rolls back
    // and the file is left whole.
    EXPECT_EQ(dlclose(handle), 0);

    handle = dlopen(TESSORIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    connect = Symbol<decltype(&cAdoDBConnect)>(handle, "cAdoDBConnect");
    execute = Symbol<decltype(&cAdoDBExecute)>(handle, "cAdoDBExecute");
    first = Symbol<decltype(&cAdoDBFirstConnection)>(handle, "cAdoDBFirstConnection");
    EXPECT_EQ(first(), -1) << "a fresh load starts with every slot free";
    const std::int32_t again = connect(cs.c_str());
    ASSERT_EQ(again, 0);
    EXPECT_EQ(execute(again, u"insert into t values(3)"), 1);
    EXPECT_EQ(dlclose(handle), 0);
}

// Another process holds the library's lock for as long as the test needs: loading must not wait
// for it, since each process's tables are its own.
TEST(SharedLibraryTest, LoadingWaitsForNoOtherProcessHoldingTheLock) {
    const ChildOutcome outcome = RunInChild(
        [] {
            int held[2], release[2];
            if (pipe(held) != 0 || pipe(release) != 0) return 10;
            const pid_t holder = fork();
            if (holder == 0) {
                close(release[1]);
                const auto lock = platform::NamedLock::Open(core::kLibraryLockName);
                if (!lock->IsShared()) _exit(11);
                lock->Lock();
                const char byte = 1;
                if (write(held[1], &byte, 1) != 1) _exit(12);
                // Until the loader below says so, or dies.
                char ignored;
                while (read(release[0], &ignored, 1) > 0) {
                }
                lock->Unlock();
                _exit(0);
            }
            close(release[0]);
            char byte = 0;
            if (read(held[0], &byte, 1) != 1) return 13;
            void *handle = dlopen(TESSORIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
            if (!handle) return 14;
            std::fputs("loaded while the lock was held\n", stderr);
            close(release[1]);
            int status = 0;
            waitpid(holder, &status, 0);
            // The lock works as before once the holder is gone.
            auto version = Symbol<decltype(&cAdoDBVersion)>(handle, "cAdoDBVersion");
            auto read_ini = Symbol<decltype(&ReadIni)>(handle, "ReadIni");
            if (!version || !read_ini || read_ini(u"/nonexistent.ini", u"s", u"k")[0] != 0) return 15;
            dlclose(handle);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 16;
        },
        30);
    ASSERT_TRUE(outcome.finished) << "the load waited for the other process: " << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("loaded while the lock was held"), std::string::npos) << outcome.output;
}

}  // namespace
}  // namespace tessorin::testing
