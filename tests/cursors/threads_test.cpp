// Hosts call from many threads; each thread here keeps to its own connection
// and cursor, as the library asks, while the locked calls interleave.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
            const std::u16string fill = u"create table t(n); insert into t values(" +
                                        U16(std::to_string(t)) + u"), (" + U16(std::to_string(t * 100)) + u")";
            if (!cAdoDBExecute(connection, fill.c_str())) ++failures;
            for (int round = 0; round < kRounds; ++round) {
                const std::int32_t cursor = cAdoDBCursorOpen(connection, u"select n, n * 0.5 from t order by n");
                if (cursor < 0) {
                    ++failures;
                    continue;
                }
                std::string seen;
                while (cAdoDBCursorFetchRow(cursor)) {
                    seen += Utf8(cAdoDBGetRowField(cursor, 0)) + "/" + Utf8(cAdoDBGetRowField(cursor, 1)) + " ";
                }
                const std::string expected = std::to_string(t) + "/" + std::to_string(t / 2) +
                                             (t % 2 ? ",500000 " : ",000000 ") + std::to_string(t * 100) + "/" +
                                             std::to_string(t * 50) + ",000000 ";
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

}  // namespace
}  // namespace tessorin::testing
