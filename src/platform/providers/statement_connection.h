// What every provider's connection shares: the Errors it keeps, its timeouts,
// and how Execute and OpenRecordset divide between running statements and
// taking a snapshot of rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ado/ado.h"
#include "platform/ado/connection_string.h"
#include "platform/ado/error_collection.h"

namespace tessorin::platform {

inline constexpr std::u16string_view kConnectTimeoutKey = u"Connect Timeout";
inline constexpr std::u16string_view kCommandTimeoutKey = u"Command Timeout";
// The largest timeout whose milliseconds fit in 32 bits, as drivers count them.
inline constexpr std::int32_t kMaxTimeoutSeconds = 2147483;

// Whole seconds; 0 waits for ever.
struct Timeouts {
    std::int32_t connect_seconds = 15;
    std::int32_t command_seconds = 30;
};

// The timeouts `parsed` sets, the defaults for those it leaves out; nullopt
// when a value is not a whole number of seconds within range, `problem` then
// naming its key. Throws std::bad_alloc.
std::optional<Timeouts> ReadTimeouts(const ConnectionString &parsed, std::u16string &problem);

class StatementConnection : public Connection {
public:
    // With adExecuteNoRecords (options other than -1, which sets every bit)
    // every statement runs and rows are discarded; otherwise the rows come
    // back as a recordset, closed when nothing had result columns. A text
    // without any statement runs nothing and succeeds.
    HRESULT Execute(BSTR command_text, VARIANT *records_affected, std::int32_t options,
                    RefPtr<Recordset> &result) noexcept final;
    HRESULT get_Errors(RefPtr<Errors> &errors) noexcept final;
    // Always static and read-only: cursor and lock types are not asked. A text
    // without any statement fails: a cursor over nothing is a mistake.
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
    // columns; `any_statement` false when the text holds none at all (blanks,
    // comments, a lone ';').
    virtual HRESULT OpenRows(BSTR text, RefPtr<Recordset> &result, std::int64_t &changes,
                             bool &any_statement) noexcept = 0;

    // Ends a command that outlived timeouts_.command_seconds, or an Open that
    // outlived timeouts_.connect_seconds: an entry saying so after whatever
    // the provider's own account left in Errors, and the same text as the
    // error object.
    HRESULT CommandTimedOut() noexcept;
    HRESULT ConnectTimedOut() noexcept;

    RefPtr<ErrorCollection> errors_;
    Timeouts timeouts_;
};

}  // namespace tessorin::platform
