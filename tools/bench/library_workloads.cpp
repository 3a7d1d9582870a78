#include "library_workloads.h"

#include <chrono>

#include "measure.h"

namespace tessorin_bench {
namespace {

std::int32_t Connect(const HostLibrary &api, const std::string &connection) {
    const std::u16string text = FromUtf8(connection);
    const std::int32_t index = api.connect(text.c_str());
    if (index < 0) Fail("the library cannot connect: " + LibraryConnectionError(api, -1));
    return index;
}

std::int32_t Open(const HostLibrary &api, std::int32_t connection, const std::string &query) {
    const std::u16string text = FromUtf8(query);
    const std::int32_t cursor = api.cursor_open(connection, text.c_str());
    if (cursor < 0)
        Fail("the library cannot open \"" + query + "\": " + LibraryConnectionError(api, connection));
    return cursor;
}

// A walk that stopped before its last row would be measured as a fast one.
void CheckWalkEnded(const HostLibrary &api, std::int32_t cursor) {
    const std::int32_t number = api.cursor_error_number(cursor);
    if (number != kLastRecord)
        Fail("the library's walk stopped early: " + std::to_string(number) + " " +
             ToUtf8(api.cursor_error_text(cursor)));
}

double Elapsed(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string LibraryConnectionError(const HostLibrary &api, std::int32_t connection) {
    return std::to_string(api.connection_error_number(connection)) + " " +
           ToUtf8(api.connection_error_text(connection));
}

WalkCount LibraryWalk(const HostLibrary &api, const std::string &connection, const std::string &query,
                      int fields) {
    WalkCount count;
    TsrChar host[kHostBufferUnits + 1];
    const std::int32_t db = Connect(api, connection);
    const std::int32_t cursor = Open(api, db, query);
    while (api.fetch_row(cursor)) {
        ++count.rows;
        for (std::int32_t field = 0; field < fields; ++field)
            count.units += CopyUnits(api.row_field(cursor, field), host);
    }
    CheckWalkEnded(api, cursor);
    api.cursor_close(cursor);
    api.disconnect(db);
    return count;
}

double LibrarySmallQueries(const HostLibrary &api, const std::string &connection, int queries) {
    const std::int32_t db = Connect(api, connection);
    TsrChar host[kHostBufferUnits + 1];
    std::uint64_t units = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < queries; ++i) {
        const std::int32_t cursor = api.cursor_open(db, u"select 1, 'x'");
        if (cursor < 0 || !api.fetch_row(cursor))
            Fail("a small query failed: " + LibraryConnectionError(api, db));
        units += CopyUnits(api.row_field(cursor, 0), host);
        units += CopyUnits(api.row_field(cursor, 1), host);
        api.cursor_close(cursor);
    }
    const double seconds = Elapsed(start);
    api.disconnect(db);
    if (units != 2ull * static_cast<std::uint64_t>(queries)) Fail("small queries read the wrong texts");
    Sink(units);
    return seconds;
}

double LibraryQueries(const HostLibrary &api, const std::string &connection,
                      const std::vector<std::u16string> &texts, int queries, int fields) {
    const std::int32_t db = Connect(api, connection);
    TsrChar host[kHostBufferUnits + 1];
    std::uint64_t units = 0;
    std::size_t rows = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int q = 0; q < queries; ++q) {
        const std::int32_t cursor =
            api.cursor_open(db, texts[static_cast<std::size_t>(q) % texts.size()].c_str());
        if (cursor < 0) Fail("a key query failed: " + LibraryConnectionError(api, db));
        while (api.fetch_row(cursor)) {
            ++rows;
            for (std::int32_t field = 0; field < fields; ++field)
                units += CopyUnits(api.row_field(cursor, field), host);
        }
        api.cursor_close(cursor);
    }
    const double seconds = Elapsed(start);
    api.disconnect(db);
    if (rows != static_cast<std::size_t>(queries))
        Fail("the key queries found " + std::to_string(rows) + " rows in all");
    Sink(units);
    return seconds;
}

HeldCursor LibraryOpenFirstRow(const HostLibrary &api, const std::string &connection,
                               const std::string &query) {
    HeldCursor held;
    held.connection = Connect(api, connection);
    held.cursor = Open(api, held.connection, query);
    if (!api.fetch_row(held.cursor)) Fail("\"" + query + "\" has no first row");
    return held;
}

void LibraryRelease(const HostLibrary &api, const HeldCursor &held) {
    api.cursor_close(held.cursor);
    api.disconnect(held.connection);
}

double LibraryFieldCalls(const HostLibrary &api, std::int32_t cursor, std::int32_t field, int calls) {
    std::uint64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) sum += api.row_field(cursor, field)[0];
    const double seconds = Elapsed(start);
    Sink(sum);
    return seconds;
}

double LibraryBaselineCalls(const HostLibrary &api, std::int32_t cursor, int calls) {
    std::uint64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) sum += static_cast<std::uint32_t>(api.cursor_error_number(cursor));
    const double seconds = Elapsed(start);
    Sink(sum);
    return seconds;
}

HeldMemory LibraryHeldMemory(const HostLibrary &api, const std::string &connection, const std::string &query,
                             int fields) {
    HeldMemory memory;
    const std::int32_t db = Connect(api, connection);
    const std::u16string statement = FromUtf8(query);
    const long peak_before = PeakResidentKb();
    const long resident_before = ResidentKb();
    const std::int32_t cursor = api.cursor_open(db, statement.c_str());
    if (cursor < 0) Fail("the library cannot open \"" + query + "\": " + LibraryConnectionError(api, db));
    const bool first = api.fetch_row(cursor);
    memory.peakGrowthKb = PeakResidentKb() - peak_before;
    memory.residentGrowthKb = ResidentKb() - resident_before;
    TsrChar host[kHostBufferUnits + 1];
    for (bool more = first; more; more = api.fetch_row(cursor)) {
        ++memory.rows;
        for (std::int32_t field = 0; field < fields; ++field)
            memory.textBytes += 2 * CopyUnits(api.row_field(cursor, field), host);
    }
    CheckWalkEnded(api, cursor);
    api.cursor_close(cursor);
    api.disconnect(db);
    return memory;
}

}  // namespace tessorin_bench
