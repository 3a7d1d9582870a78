#include "platform/providers/sqlite/recordset.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/providers/snapshot.h"
#include "platform/providers/sqlite/check.h"
#include "platform/providers/sqlite/values.h"

namespace tessorin::platform::sqlite {
namespace {

// Steps `statement`, which has result columns and whose first step gave
// `step`, to its end.
HRESULT Take(sqlite3_stmt *statement, int step, ErrorCollection &errors,
             std::unique_ptr<Snapshot> &out) noexcept {
    out.reset();
    sqlite3 *db = sqlite3_db_handle(statement);
    // Counted after the first step, which prepares the statement again when
    // the schema has changed.
    const std::int32_t columns = sqlite3_column_count(statement);
    std::unique_ptr<Snapshot> snapshot;
    std::vector<ColumnKind> kinds;
    try {
        snapshot = std::make_unique<Snapshot>(columns);
        kinds.reserve(static_cast<std::size_t>(columns));
        for (std::int32_t i = 0; i < columns; ++i)
            kinds.push_back(KindOfDeclaredType(sqlite3_column_decltype(statement, i)));
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(errors);
    }
    for (; step == SQLITE_ROW; step = sqlite3_step(statement)) {
        if (snapshot->Rows() >= Snapshot::kMaxRows)
            return Fail(E_FAIL, u"The statement returns more rows than a recordset can count.", errors);
        for (std::int32_t i = 0; i < columns; ++i) {
            if (Failed(AppendColumn(statement, i, kinds[static_cast<std::size_t>(i)], *snapshot)))
                return FailOutOfMemory(errors);
        }
    }
    if (const HRESULT hr = Check(step, db, Call::Step, errors); Failed(hr)) return hr;
    out = std::move(snapshot);
    return S_OK;
}

}  // namespace

HRESULT OpenSnapshot(sqlite3_stmt *statement, int first_step, ErrorCollection &errors,
                     RefPtr<Recordset> &out) noexcept {
    out.Reset();
    std::unique_ptr<Snapshot> rows;
    if (statement) {
        if (const HRESULT hr = Take(statement, first_step, errors, rows); Failed(hr)) return hr;
    }
    try {
        out = MakeRef<SnapshotRecordset>(std::move(rows));
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(errors);
    }
    return S_OK;
}

}  // namespace tessorin::platform::sqlite
