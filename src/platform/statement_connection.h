// What every provider's connection shares: the Errors it keeps, and how
// Execute and OpenRecordset divide between running statements and taking a
// snapshot of rows.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ado.h"
#include "platform/error_collection.h"

namespace tessorin::platform {

class StatementConnection : public Connection {
public:
    // With adExecuteNoRecords (options other than -1, which sets every bit)
    // every statement runs and rows are discarded; otherwise the rows come
    // back as a recordset, closed when nothing had result columns.
    HRESULT Execute(BSTR command_text, VARIANT *records_affected, std::int32_t options,
                    RefPtr<Recordset> &result) noexcept final;
    HRESULT get_Errors(RefPtr<Errors> &errors) noexcept final;
    // Always static and read-only: cursor and lock types are not asked.
    HRESULT OpenRecordset(BSTR source, std::int32_t cursor_type, std::int32_t lock_type, std::int32_t options,
                          RefPtr<Recordset> &result) noexcept final;

protected:
    // Throws std::bad_alloc.
    StatementConnection();

    virtual bool IsOpen() const noexcept = 0;
    // Runs every statement of `text`, rows discarded; `changes` is what the
    // last one changed.
    virtual HRESULT RunDiscardingRows(std::u16string_view text, std::int64_t &changes) noexcept = 0;
    // The snapshot recordset for `text`, closed when no statement has result
    // columns.
    virtual HRESULT OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes) noexcept = 0;

    RefPtr<ErrorCollection> errors_;
};

}  // namespace tessorin::platform
