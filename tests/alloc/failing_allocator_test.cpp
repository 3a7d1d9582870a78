// The injector itself: which allocation fails, in which forms, on which thread.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "alloc/failing_allocator.h"
#include "platform/com/bstr.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
extern "C" int __sanitizer_get_ownership(const volatile void *block);
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void *block);
#endif

namespace tessorin::testing::alloc {
namespace {

// Keeps the compiler from pairing a new with its delete and dropping both.
void *volatile g_sink;

void *Keep(void *block) {
    g_sink = block;
    return g_sink;
}

// Which of five plain allocations failed.
std::array<bool, 5> FailuresOfFive() {
    std::array<bool, 5> failed{};
    for (bool &f : failed) {
        void *block = Keep(::operator new(8, std::nothrow));
        f = block == nullptr;
        ::operator delete(block);
    }
    return failed;
}

TEST(FailingAllocator, FailsTheNthOnceOrFromThenOn) {
    struct Case {
        const char *name;
        std::uint64_t nth;
        Mode mode;
        std::array<bool, 5> failed;
    };
    const Case cases[] = {
        {"the first once", 1, Mode::Once, {true, false, false, false, false}},
        {"the third once", 3, Mode::Once, {false, false, true, false, false}},
        {"from the second on", 2, Mode::FromThenOn, {false, true, true, true, true}},
        {"beyond the run", 9, Mode::Once, {false, false, false, false, false}},
    };
    for (const Case &c : cases) {
        Arm(c.nth, c.mode, static_cast<unsigned>(Source::New));
        const std::array<bool, 5> failed = FailuresOfFive();
        const Tally tally = Disarm();
        EXPECT_EQ(failed, c.failed) << c.name;
        EXPECT_EQ(tally.counted, 5u) << c.name;
        EXPECT_EQ(tally.first, tally.injected ? Source::New : Source::None) << c.name;
    }
}

TEST(FailingAllocator, EveryFormOfNewFailsAsItsContractSays) {
    struct Form {
        const char *name;
        void *(*allocate)();
        void (*release)(void *);
        bool nothrow;
        std::size_t alignment;
    };
    constexpr std::size_t kWide = 64;
    static const Form forms[] = {
        {"new", [] { return ::operator new(24); }, [](void *p) { ::operator delete(p); }, false, 1},
        {"new[]", [] { return ::operator new[](24); }, [](void *p) { ::operator delete[](p); }, false, 1},
        {"new nothrow", [] { return ::operator new(24, std::nothrow); },
         [](void *p) { ::operator delete(p, std::nothrow); }, true, 1},
        {"new[] nothrow", [] { return ::operator new[](24, std::nothrow); },
         [](void *p) { ::operator delete[](p, std::nothrow); }, true, 1},
        {"new sized delete", [] { return ::operator new(24); }, [](void *p) { ::operator delete(p, 24); },
         false, 1},
        {"new[] sized delete", [] { return ::operator new[](24); },
         [](void *p) { ::operator delete[](p, 24); }, false, 1},
        {"aligned new", [] { return ::operator new (24, std::align_val_t{kWide}); },
         [](void *p) { ::operator delete (p, std::align_val_t{kWide}); }, false, kWide},
        {"aligned new[]", [] { return ::operator new[](24, std::align_val_t{kWide}); },
         [](void *p) { ::operator delete[](p, 24, std::align_val_t{kWide}); }, false, kWide},
        {"aligned new nothrow", [] { return ::operator new (24, std::align_val_t{kWide}, std::nothrow); },
         [](void *p) { ::operator delete (p, std::align_val_t{kWide}, std::nothrow); }, true, kWide},
        {"aligned new[] nothrow", [] { return ::operator new[](24, std::align_val_t{kWide}, std::nothrow); },
         [](void *p) { ::operator delete[](p, std::align_val_t{kWide}, std::nothrow); }, true, kWide},
        {"aligned new, sized delete", [] { return ::operator new (24, std::align_val_t{kWide}); },
         [](void *p) { ::operator delete (p, 24, std::align_val_t{kWide}); }, false, kWide},
    };
    for (const Form &form : forms) {
        const std::int64_t before = LiveBlocks();
        void *block = Keep(form.allocate());
        ASSERT_NE(block, nullptr) << form.name;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % form.alignment, 0u) << form.name;
        EXPECT_EQ(LiveBlocks(), before + 1) << form.name;
        form.release(block);
        EXPECT_EQ(LiveBlocks(), before) << form.name;

        bool threw = false;
        void *failed = nullptr;
        Arm(1, Mode::Once, static_cast<unsigned>(Source::New));
        try {
            failed = Keep(form.allocate());
        } catch (const std::bad_alloc &) {
            threw = true;
        }
        const Tally tally = Disarm();
        EXPECT_EQ(threw, !form.nothrow) << form.name;
        EXPECT_EQ(failed, nullptr) << form.name;
        EXPECT_EQ(tally.injected, 1u) << form.name;
        EXPECT_EQ(LiveBlocks(), before) << form.name;
    }
}

TEST(FailingAllocator, CountsOnlyTheSourcesArmed) {
    struct Case {
        const char *name;
        unsigned sources;
        bool new_fails, malloc_fails, sqlite_fails;
    };
    const Case cases[] = {
        {"operator new", static_cast<unsigned>(Source::New), true, false, false},
        {"malloc", static_cast<unsigned>(Source::Malloc), false, true, false},
        {"SQLite", static_cast<unsigned>(Source::Sqlite), false, false, true},
        {"all", kEverySource, true, true, true},
    };
    for (const Case &c : cases) {
        const std::int64_t before = LiveBlocks();
        Arm(1, Mode::FromThenOn, c.sources);
        void *from_new = Keep(::operator new(16, std::nothrow));
        // The library's strings come from malloc, which the link wraps.
        platform::BSTR from_malloc = platform::SysAllocString(u"text");
        void *from_sqlite = sqlite3_malloc(16);
        Disarm();
        EXPECT_EQ(from_new == nullptr, c.new_fails) << c.name;
        EXPECT_EQ(from_malloc == nullptr, c.malloc_fails) << c.name;
        EXPECT_EQ(from_sqlite == nullptr, c.sqlite_fails) << c.name;
        // Every block that was had is live until it is freed, whatever its source.
        EXPECT_EQ(LiveBlocks() - before, !c.new_fails + !c.malloc_fails + !c.sqlite_fails) << c.name;
        ::operator delete(from_new);
        platform::SysFreeString(from_malloc);
        sqlite3_free(from_sqlite);
        EXPECT_EQ(LiveBlocks(), before) << c.name;
    }
}

TEST(FailingAllocator, SqliteSeesNoMemory) {
    sqlite3 *db = nullptr;
    Arm(1, Mode::FromThenOn, static_cast<unsigned>(Source::Sqlite));
    const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr);
    const Tally tally = Disarm();
    EXPECT_EQ(rc, SQLITE_NOMEM);
    EXPECT_GE(tally.injected, 1u);
    sqlite3_close_v2(db);

    ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "create table t(a); insert into t values(1)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close_v2(db);
}

TEST(FailingAllocator, OtherThreadsAreNeitherCountedNorFailed) {
    std::atomic<int> stage{0};
    std::atomic<bool> other_failed{true};
    std::thread other([&] {
        while (stage.load() != 1) std::this_thread::yield();
        void *block = Keep(::operator new(16, std::nothrow));
        other_failed = block == nullptr;
        ::operator delete(block);
        stage = 2;
    });
    Arm(1, Mode::FromThenOn);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    void *mine = Keep(::operator new(16, std::nothrow));
    const Tally tally = Disarm();
    other.join();
    EXPECT_FALSE(other_failed);
    EXPECT_EQ(mine, nullptr);
    EXPECT_EQ(tally.counted, 1u);
}

TEST(FailingAllocator, PausedAllocationsAreNotCounted) {
    Arm(1, Mode::FromThenOn);
    void *paused = nullptr;
    {
        Pause pause;
        paused = Keep(::operator new(16, std::nothrow));
    }
    void *counted = Keep(::operator new(16, std::nothrow));
    const Tally tally = Disarm();
    EXPECT_NE(paused, nullptr);
    EXPECT_EQ(counted, nullptr);
    EXPECT_EQ(tally.counted, 1u);
    ::operator delete(paused);
}

#if defined(__SANITIZE_ADDRESS__)
// The replacement sits on top of the sanitizer's malloc, so its blocks keep
// their redzones, their use-after-free poison and their place in the leak
// checker's heap.
TEST(FailingAllocator, BlocksStayTrackedBySanitizer) {
    struct Case {
        const char *name;
        void *(*allocate)();
        void (*release)(void *);
    };
    const Case cases[] = {
        {"new[]", [] { return static_cast<void *>(new char[40]); },
         [](void *p) { delete[] static_cast<char *>(p); }},
        {"aligned new", [] { return ::operator new (40, std::align_val_t{64}); },
         [](void *p) { ::operator delete (p, std::align_val_t{64}); }},
        {"wrapped malloc", [] { return std::malloc(40); }, [](void *p) { std::free(p); }},
    };
    for (const Case &c : cases) {
        char *block = static_cast<char *>(Keep(c.allocate()));
        EXPECT_TRUE(__sanitizer_get_ownership(block)) << c.name;
        EXPECT_EQ(__sanitizer_get_allocated_size(block), 40u) << c.name;
        EXPECT_TRUE(__asan_address_is_poisoned(block + 40)) << c.name << ": the redzone after the block";
        c.release(block);
        EXPECT_TRUE(__asan_address_is_poisoned(block)) << c.name << ": freed";
    }
}
#endif

}  // namespace
}  // namespace tessorin::testing::alloc
