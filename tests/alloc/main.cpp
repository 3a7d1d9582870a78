#include <gtest/gtest.h>

#include <cstdio>

#include "alloc/failing_allocator.h"

// SQLite takes its allocator only before it initialises, so before any test.
int main(int argc, char **argv) {
    if (!tessorin::testing::alloc::InstallSqliteAllocator()) {
        std::fputs("tessorin_alloc_tests: SQLite was initialised before its allocator could be set\n",
                   stderr);
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
