// The recordset the provider returns: the shared snapshot, filled from an
// unbuffered result row by row as Connector/C reads it, so that the rows are
// never held twice.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"
#include "platform/ado/error_collection.h"
#include "platform/providers/mariadb/values.h"
#include "platform/providers/snapshot.h"

namespace tessorin::platform::mariadb {

// Takes every result of a text, in order. The rows of the first result that
// has columns go into the snapshot when `keep_rows`; every other row is
// dropped. A failure here leaves the results to be drained all the same.
class RowCollector {
public:
    explicit RowCollector(bool keep_rows) noexcept : keep_rows_(keep_rows) {}

    // A result with columns begins; true when its rows are to be handed to Take.
    bool Begin(MYSQL_RES *result) noexcept;
    void Take(MYSQL_ROW row, const unsigned long *lengths) noexcept;
    // The end of a result that Begin took, all its rows read.
    void End() noexcept;
    // A statement without columns ran, changing `changes` rows.
    void Ran(std::int64_t changes) noexcept;

    // S_OK, or the status of a failure of the collector's own (memory ran out,
    // more rows than a recordset counts), whose text `Problem` gives; from then
    // on every row is dropped.
    HRESULT Status() const noexcept { return status_; }
    std::u16string_view Problem() const noexcept { return problem_; }
    // What the last statement changed: 0 for a result with columns.
    std::int64_t Changes() const noexcept { return changes_; }

    // The recordset over the rows into `out`, closed when no result had columns.
    HRESULT Finish(ErrorCollection &errors, RefPtr<Recordset> &out) noexcept;

private:
    void Failed(HRESULT status, std::u16string_view problem) noexcept;

    bool keep_rows_;
    bool taking_ = false;  // rows of the result being read go into rows_
    bool taken_ = false;   // the first result with columns has ended
    std::unique_ptr<Snapshot> rows_;
    std::vector<ValueKind> kinds_;
    std::int64_t changes_ = 0;
    HRESULT status_ = S_OK;
    std::u16string_view problem_;
};

}  // namespace tessorin::platform::mariadb
