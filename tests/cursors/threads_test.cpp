// Hosts call from many threads; each thread here keeps to its own connection
// and cursor, as the library asks, while the locked calls interleave.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/state.h"
#include "support/library.h"

namespace tessorin::testing {
namespace {

class ThreadsTest : public LibraryTest {};

TEST_F(ThreadsTest, ThreadsOnTheirOwnConnectionsSeeOnlyTheirOwnRows) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const std::int32_t connection = cAdoDBConnect(u"Provider=SQLite;Data Source=:memory:");
            if (connection < 0) {
                ++failures;
                return;
            }
            const std::u16string fill = u"create table t(n); insert into t values(" + U16(std::to_string(t)) +
                                        u"), (" + U16(std::to_string(t * 100)) + u")";
            if (!cAdoDBExecute(connection, fill.c_str())) ++failures;
            for (int round = 0; round < kRounds; ++round) {
                const std::int32_t cursor =
                    cAdoDBCursorOpen(connection, u"select n, n * 0.5 from t order by n");
                if (cursor < 0) {
                    ++failures;
                    continue;
                }
                std::string seen;
                while (cAdoDBCursorFetchRow(cursor)) {
                    seen +=
                        Utf8(cAdoDBGetRowField(cursor, 0)) + "/" + Utf8(cAdoDBGetRowField(cursor, 1)) + " ";
                }
                const std::string expected = std::to_string(t) + "/" + std::to_string(t / 2) +
                                             (t % 2 ? ",500000 " : ",000000 ") + std::to_string(t * 100) +
                                             "/" + std::to_string(t * 50) + ",000000 ";
                if (seen != expected || cGetCursorErrorNumber(cursor) != 6) ++failures;
                cAdoDBCursorClose(cursor);
            }
            cAdoDBDisconnect(connection);
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cAdoDBFirstConnection(), -1);
}

// Neighbouring slots are taken and freed all the time: a disconnect runs
// without the lock while connects on other threads look for a free slot.
TEST_F(ThreadsTest, ConnectionsComeAndGoOnNeighbouringSlots) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failures] {
            for (int round = 0; round < kRounds; ++round) {
                const std::int32_t connection = cAdoDBConnect(u"Provider=SQLite;Data Source=:memory:");
                if (connection < 0) {
                    ++failures;
                    continue;
                }
                if (!cAdoDBExecute(connection, u"create table x(a); insert into x values (7)")) ++failures;
                const std::int32_t cursor = cAdoDBCursorOpen(connection, u"select a from x");
                if (cursor < 0 || !cAdoDBCursorFetchRow(cursor) ||
                    Utf8(cAdoDBGetRowField(cursor, 0)) != "7" || cAdoDBCursorRows(cursor) != 1 ||
                    cAdoDBCursorFetchRow(cursor))
                    ++failures;
                cAdoDBCursorClose(cursor);
                cAdoDBDisconnect(connection);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cAdoDBFirstConnection(), -1) << "a slot stayed in use after every thread disconnected";
    for (std::int32_t i = 0; i < core::kCursorSlots; ++i)
        ASSERT_FALSE(core::State().cursorTable[i].id.InUse()) << "cursor " << i;
}

}  // namespace
}  // namespace tessorin::testing
