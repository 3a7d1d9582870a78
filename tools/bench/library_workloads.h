// What a host does with the library: walks, small queries, single calls, a held cursor's memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_library.h"

namespace tessorin_bench {

struct WalkCount {
    std::uint64_t rows = 0;
    std::uint64_t units = 0;  // UTF-16 units (or bytes, for sides that hand out UTF-8) copied out
};

// Connects, opens `query`, fetches every row, reads and copies `fields` fields of each, closes.
WalkCount LibraryWalk(const HostLibrary &api, const std::string &connection, const std::string &query,
                      int fields);

// Seconds for `queries` rounds of open "select 1, 'x'", fetch, read both fields, close.
double LibrarySmallQueries(const HostLibrary &api, const std::string &connection, int queries);

// Seconds for `queries` queries on one connection (connected before the clock starts), query q
// being texts[q % size]: open, fetch to the end, read and copy every field of each row, close.
// Exits unless each found exactly one row.
double LibraryQueries(const HostLibrary &api, const std::string &connection,
                      const std::vector<std::u16string> &texts, int queries, int fields);

// A connection and a cursor on the first row of `query`, for the single-call loops.
struct HeldCursor {
    std::int32_t connection = -1;
    std::int32_t cursor = -1;
};
HeldCursor LibraryOpenFirstRow(const HostLibrary &api, const std::string &connection,
                               const std::string &query);
void LibraryRelease(const HostLibrary &api, const HeldCursor &held);

// Seconds for `calls` calls of cAdoDBGetRowField(cursor, field).
double LibraryFieldCalls(const HostLibrary &api, std::int32_t cursor, std::int32_t field, int calls);
// Seconds for `calls` calls of cGetCursorErrorNumber(cursor): an index check and a load, nothing more.
double LibraryBaselineCalls(const HostLibrary &api, std::int32_t cursor, int calls);

// Resident memory that holding a cursor cost: measured from just before the open to the cursor
// open on its first row, in this process (run in a fresh child, so no earlier peak hides it).
struct HeldMemory {
    long peakGrowthKb = 0;
    long residentGrowthKb = 0;
    std::uint64_t textBytes = 0;  // UTF-16 bytes of every field's rendered text
    std::uint64_t rows = 0;
};
HeldMemory LibraryHeldMemory(const HostLibrary &api, const std::string &connection, const std::string &query,
                             int fields);

// The library's error record after a failed connect or open, as text.
std::string LibraryConnectionError(const HostLibrary &api, std::int32_t connection);

}  // namespace tessorin_bench
