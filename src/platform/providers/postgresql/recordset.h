// The recordset the provider returns: the shared snapshot, filled from the
// results of one text as they arrive in single-row mode, so that the rows are
// never held twice.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/ado/error_collection.h"
#include "platform/providers/postgresql/values.h"
#include "platform/providers/snapshot.h"

namespace tessorin::platform::postgresql {

// Takes every result of a text but its errors, in order. The rows of the first
// result that has columns go into the snapshot when `keep_rows`; every other
// row is dropped. A failure here leaves the results to be drained all the same.
class RowCollector {
public:
    explicit RowCollector(bool keep_rows) noexcept : keep_rows_(keep_rows) {}

    // S_OK, or the status of a failure of the collector's own (memory ran out,
    // more rows than a recordset counts), whose text `Problem` gives; from then
    // on every result is dropped.
    HRESULT Take(const PGresult *result) noexcept;
    HRESULT Status() const noexcept { return status_; }
    std::u16string_view Problem() const noexcept { return problem_; }

    // What the last result changed: the row count of a command, 0 for a result
    // with columns.
    std::int64_t Changes() const noexcept { return changes_; }
    // Whether any result was more than an empty query.
    bool AnyStatement() const noexcept { return any_statement_; }

    // The recordset over the rows into `out`, closed when no result had columns.
    HRESULT Finish(ErrorCollection &errors, RefPtr<Recordset> &out) noexcept;

private:
    HRESULT Failed(HRESULT status, std::u16string_view problem) noexcept;
    HRESULT Begin(const PGresult *result) noexcept;

    bool keep_rows_;
    bool taking_ = false;  // rows of the result being received go into rows_
    bool taken_ = false;   // the first result with columns has ended
    std::unique_ptr<Snapshot> rows_;
    std::vector<ValueKind> kinds_;
    std::int64_t changes_ = 0;
    bool any_statement_ = false;
    HRESULT status_ = S_OK;
    std::u16string_view problem_;
};

}  // namespace tessorin::platform::postgresql
