// What every provider's connection shares: the Errors it keeps, its timeouts,
// and how Execute and OpenRecordset divide between running statements and
// taking a snapshot of rows.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ado/ado.h"
#include "platform/ado/connection_string.h"
#include "platform/ado/error_collection.h"
#include "platform/providers/failure.h"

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

// `text` parsed; nullopt when it is malformed, `problem` then saying where.
// Throws std::bad_alloc.
std::optional<ConnectionString> ParseConnectionString(std::u16string_view text, std::u16string &problem);

// The timeouts `parsed` sets, the defaults for those it leaves out; nullopt
// when a value is not a whole number of seconds within range, `problem` then
// naming its key. Throws std::bad_alloc.
std::optional<Timeouts> ReadTimeouts(const ConnectionString &parsed, std::u16string &problem);

// Whether `key` is one that every provider reads the same way: Provider and the timeouts.
bool IsCommonKey(std::u16string_view key) noexcept;
// The text of a key that a provider does not know; it names the key, never a value.
// Throws std::bad_alloc.
std::u16string UnknownKeyText(std::u16string_view key);
// The value of `key`, unbraced: a braced value, as ODBC strings write them, stands for what is
// inside. nullopt when it holds a NUL, `problem` then naming `key`. Throws std::bad_alloc.
std::optional<std::u16string> ValueOf(std::u16string_view key, const std::u16string &value,
                                      std::u16string &problem);

// Hands every pair of `parsed` but the common keys, in order, to `take` as the entry of `keys`
// (each with a `name`) whose name it has, case aside, and its value as ValueOf reads it. false,
// `problem` then saying why, for a key not in `keys`, a value ValueOf refuses, or a `take` that
// returns false (it sets `problem` itself). Throws std::bad_alloc.
template <class Key, std::size_t kCount, class Take>
bool ReadKeys(const ConnectionString &parsed, const Key (&keys)[kCount], std::u16string &problem,
              Take &&take) {
    for (const ConnectionString::Pair &pair : parsed.Pairs()) {
        if (IsCommonKey(pair.key)) continue;
        const Key *key = nullptr;
        for (const Key &k : keys)
            if (EqualsIgnoreCase(pair.key, k.name)) key = &k;
        if (!key) {
            problem = UnknownKeyText(pair.key);
            return false;
        }
        const std::optional<std::u16string> value = ValueOf(key->name, pair.value, problem);
        if (!value || !take(*key, *value)) return false;
    }
    return true;
}

// A new, closed connection of the provider's class `Derived` into `out`; E_OUTOFMEMORY when
// memory ran out.
template <class Derived>
HRESULT CreateConnection(RefPtr<Connection> &out) noexcept {
    out.Reset();
    try {
        out = MakeRef<Derived>();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

class StatementConnection : public Connection {
public:
    // Refused while open; otherwise Connect. The connection string alone says where and as
    // whom: `user`, `password` and `options` are not used.
    HRESULT Open(BSTR connection_string, BSTR user, BSTR password, std::int32_t options) noexcept final;
    HRESULT get_State(std::int32_t *state) noexcept final;
    // Refused while closed; otherwise Disconnect.
    HRESULT Close() noexcept final;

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
    // `own_native` numbers the entries of the failures the provider finds itself. Throws
    // std::bad_alloc.
    explicit StatementConnection(OwnNative own_native);

    virtual bool IsOpen() const noexcept = 0;
    // Opens the connection `connection_string` describes, while closed.
    virtual HRESULT Connect(std::u16string_view connection_string) noexcept = 0;
    // Ends the connection, while open; it is closed afterwards whatever this returns.
    virtual HRESULT Disconnect() noexcept = 0;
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

    // For a provider that waits on a server's socket itself.
    using Clock = std::chrono::steady_clock;
    // How long past the Command Timeout the server may stay silent: its own bound on a statement
    // answers well within it, so silence that long means a server or network that is gone.
    static constexpr std::chrono::seconds kAnswerGrace{10};
    // When the next wait for the server ends: at `fixed` (the whole Open's deadline) when there is
    // one, else the Command Timeout and kAnswerGrace from now; nullopt waits for ever.
    std::optional<Clock::time_point> NextDeadline(std::optional<Clock::time_point> fixed) const noexcept;
    // Ends a call whose wait the provider gave up, the connection closed under it: an entry saying
    // so after what Errors holds, then the timeout of the Open (`connecting`) or of the command.
    HRESULT StoppedAnswering(bool connecting) noexcept;

    // The settings `read` makes of `text` into `settings`; what `read` names as the problem,
    // or memory running out, as a failure the provider finds itself.
    template <class Settings>
    HRESULT ReadOrFail(std::optional<Settings> (&read)(std::u16string_view text, std::u16string &problem),
                       std::u16string_view text, std::optional<Settings> &settings) noexcept {
        try {
            std::u16string problem;
            settings = read(text, problem);
            if (!settings) return Fail(own_native_, E_FAIL, problem, *errors_);
        } catch (const std::bad_alloc &) {
            return FailOutOfMemory(own_native_, *errors_);
        }
        return S_OK;
    }

    OwnNative own_native_;
    RefPtr<ErrorCollection> errors_;
    Timeouts timeouts_;
};

}  // namespace tessorin::platform
