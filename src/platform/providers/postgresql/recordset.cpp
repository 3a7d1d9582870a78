#include "platform/providers/postgresql/recordset.h"

#include <charconv>
#include <cstring>
#include <new>

#include "platform/providers/postgresql/check.h"

namespace tessorin::platform::postgresql {

HRESULT RowCollector::Failed(HRESULT status, std::u16string_view problem) noexcept {
    status_ = status;
    problem_ = problem;
    // Freed at once: the rest of the results may still be on their way.
    rows_.reset();
    taking_ = false;
    return status;
}

HRESULT RowCollector::Begin(const PGresult *result) noexcept {
    taking_ = true;
    const int columns = PQnfields(result);
    try {
        rows_ = std::make_unique<Snapshot>(columns);
        kinds_.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) kinds_.push_back(KindOf(PQftype(result, i)));
    } catch (const std::bad_alloc &) {
        return Failed(E_OUTOFMEMORY, kOutOfMemoryText);
    }
    return S_OK;
}

HRESULT RowCollector::Take(const PGresult *result) noexcept {
    if (status_ != S_OK) return status_;
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_EMPTY_QUERY) return S_OK;
    any_statement_ = true;
    changes_ = 0;
    const bool has_columns = PQnfields(result) > 0;
    if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
        // Only what changed rows counts, as in the other providers.
        if (status == PGRES_COMMAND_OK) {
            const char *count = PQcmdTuples(const_cast<PGresult *>(result));
            const char *end = count + std::strlen(count);
            if (std::from_chars(count, end, changes_).ptr != end) changes_ = 0;
        }
        return S_OK;
    }
    if (!has_columns) return S_OK;
    if (keep_rows_ && !taken_ && !taking_) {
        if (const HRESULT hr = Begin(result); hr != S_OK) return hr;
    }
    if (status == PGRES_TUPLES_OK) {
        // The end of a result; its rows, one by one, came before it.
        if (taking_) taken_ = true;
        taking_ = false;
        return S_OK;
    }
    if (!taking_) return S_OK;
    if (rows_->Rows() >= Snapshot::kMaxRows)
        return Failed(E_FAIL, u"The statement returns more rows than a recordset can count.");
    const int columns = rows_->Columns();
    for (int i = 0; i < columns; ++i) {
        const bool stored =
            PQgetisnull(result, 0, i)
                ? rows_->AppendNull()
                : AppendValue(kinds_[static_cast<std::size_t>(i)],
                              std::string_view(PQgetvalue(result, 0, i),
                                               static_cast<std::size_t>(PQgetlength(result, 0, i))),
                              *rows_);
        if (!stored) return Failed(E_OUTOFMEMORY, kOutOfMemoryText);
    }
    return S_OK;
}

HRESULT RowCollector::Finish(ErrorCollection &errors, RefPtr<Recordset> &out) noexcept {
    return SnapshotRecordset::Make(std::move(rows_), kOwnNative, errors, out);
}

}  // namespace tessorin::platform::postgresql
