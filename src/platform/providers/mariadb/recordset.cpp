/*
 * Gathers the rows of the first result with columns into a Snapshot and drops the rest. For a
 * result with columns the connection's Run calls Begin, Take for the rows and then End; for one
 * without, it calls Ran. OpenRows ends with Finish. A failure here is only remembered in status_,
 * so that Run can drain the connection before it reports.
 */
#include "platform/providers/mariadb/recordset.h"

#include <new>

#include "platform/providers/mariadb/check.h"

namespace tessorin::platform::mariadb {

void RowCollector::Failed(HRESULT status, std::u16string_view problem) noexcept {
    status_ = status;
    // Only a view is kept, so the text must outlive the collector, as a literal does.
    problem_ = problem;
    // Freed at once: the rest of the rows may still be on their way.
    rows_.reset();
    taking_ = false;
}

bool RowCollector::Begin(MYSQL_RES *result) noexcept {
    changes_ = 0;
    if (!keep_rows_ || taken_ || status_ != S_OK) return false;
    const unsigned columns = mysql_num_fields(result);
    const MYSQL_FIELD *fields = mysql_fetch_fields(result);
    try {
        rows_ = std::make_unique<Snapshot>(static_cast<std::int32_t>(columns));
        kinds_.reserve(columns);
        for (unsigned i = 0; i < columns; ++i) kinds_.push_back(KindOf(fields[i]));
    } catch (const std::bad_alloc &) {
        Failed(E_OUTOFMEMORY, kOutOfMemoryText);
        return false;
    }
    taking_ = true;
    return true;
}

void RowCollector::Take(MYSQL_ROW row, const unsigned long *lengths) noexcept {
    if (!taking_) return;
    if (rows_->Rows() >= Snapshot::kMaxRows)
        return Failed(E_FAIL, u"The statement returns more rows than a recordset can count.");
    const std::size_t columns = kinds_.size();
    for (std::size_t i = 0; i < columns; ++i) {
        const bool stored = row[i] ? AppendValue(kinds_[i], std::string_view(row[i], lengths[i]), *rows_)
                                   : rows_->AppendNull();
        // Failed drops the whole snapshot, so the values of this row already appended do not stay
        // behind as a partial row.
        if (!stored) return Failed(E_OUTOFMEMORY, kOutOfMemoryText);
    }
}

void RowCollector::End() noexcept {
    if (taking_) taken_ = true;
    taking_ = false;
}

void RowCollector::Ran(std::int64_t changes) noexcept {
    // Only what changed rows counts, as in the other providers.
    changes_ = changes > 0 ? changes : 0;
}

HRESULT RowCollector::Finish(ErrorCollection &errors, RefPtr<Recordset> &out) noexcept {
    return SnapshotRecordset::Make(std::move(rows_), kOwnNative, errors, out);
}

}  // namespace tessorin::platform::mariadb
