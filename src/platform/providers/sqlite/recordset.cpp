#include "platform/providers/sqlite/recordset.h"

#include <memory>
#include <new>

#include "platform/providers/snapshot.h"
#include "platform/providers/sqlite/check.h"
#include "platform/providers/sqlite/values.h"

namespace tessorin::platform::sqlite {
namespace {

// Steps `lease`'s statement, which has result columns and whose first step
// gave `step`, to its end, its rows into `snapshot`. Flattened: the appends
// of the commonest cells are a few instructions each once inlined.
[[gnu::flatten]] HRESULT Take(StatementLease &lease, int step, ErrorCollection &errors,
                              std::unique_ptr<Snapshot> &snapshot) noexcept {
    sqlite3_stmt *statement = lease.Get();
    sqlite3 *db = sqlite3_db_handle(statement);
    // Counted after the first step, which prepares the statement again when
    // the schema has changed.
    const std::int32_t columns = sqlite3_column_count(statement);
    const ColumnKind *kinds = lease.ColumnKinds(columns);
    if (!kinds) return FailOutOfMemory(kOwnNative, errors);
    try {
        snapshot = std::make_unique<Snapshot>(columns);
    } catch (const std::bad_alloc &) {
        return FailOutOfMemory(kOwnNative, errors);
    }
    for (; step == SQLITE_ROW; step = sqlite3_step(statement)) {
        if (snapshot->Rows() >= Snapshot::kMaxRows)
            return Fail(kOwnNative, E_FAIL, u"The statement returns more rows than a recordset can count.",
                        errors);
        for (std::int32_t i = 0; i < columns; ++i) {
            if (Failed(AppendColumn(statement, i, kinds[i], *snapshot)))
                return FailOutOfMemory(kOwnNative, errors);
        }
    }
    return Check(step, db, Call::Step, errors);
}

}  // namespace

HRESULT OpenSnapshot(StatementLease &statement, int first_step, ErrorCollection &errors,
                     RefPtr<Recordset> &out) noexcept {
    return OpenSnapshotRecordset(
        static_cast<bool>(statement),
        [&](std::unique_ptr<Snapshot> &rows) noexcept { return Take(statement, first_step, errors, rows); },
        kOwnNative, errors, out);
}

}  // namespace tessorin::platform::sqlite
