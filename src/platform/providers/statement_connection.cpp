#include "platform/providers/statement_connection.h"

#include <limits>
#include <new>

#include "platform/ado/object_state.h"
#include "platform/com/error_info.h"

namespace tessorin::platform {
namespace {

constexpr std::int32_t kOptionUnspecified = -1;
constexpr std::u16string_view kEmptyStatementText = u"The statement is empty.";
constexpr std::u16string_view kStoppedAnsweringText =
    u"The server stopped answering; the connection to it is closed.";

void SetRecordsAffected(VARIANT *out, std::int64_t changes) noexcept {
    if (!out) return;
    // An out parameter: whatever it held is not ours to free.
    VariantInit(out);
    out->vt = VT_I4;
    out->lVal = changes > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                   : static_cast<std::int32_t>(changes);
}

std::u16string Digits(std::int32_t value) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value);
    return digits;
}

bool ParseSeconds(std::u16string_view text, std::int32_t &out) noexcept {
    if (text.empty()) return false;
    std::int32_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
        if (value > kMaxTimeoutSeconds) return false;
    }
    out = value;
    return true;
}

// The failure a provider finds itself and the host must see as one: its
// number is the status, never 0 ("No errors.").
HRESULT Report(ErrorCollection &errors, HRESULT status, std::u16string_view what,
               std::int32_t seconds) noexcept {
    try {
        std::u16string text(what);
        if (seconds >= 0) text += u" after " + Digits(seconds) + (seconds == 1 ? u" second." : u" seconds.");
        errors.Add(status, text, status);
        return FailWith(status, text);
    } catch (const std::bad_alloc &) {
        return FailWith(status, what);
    }
}

}  // namespace

std::optional<ConnectionString> ParseConnectionString(std::u16string_view text, std::u16string &problem) {
    std::u16string parse_error;
    std::optional<ConnectionString> parsed = ConnectionString::Parse(text, &parse_error);
    if (!parsed) problem = u"The connection string is malformed: " + parse_error;
    return parsed;
}

std::optional<Timeouts> ReadTimeouts(const ConnectionString &parsed, std::u16string &problem) {
    Timeouts timeouts;
    const struct {
        std::u16string_view key;
        std::int32_t Timeouts::*seconds;
    } keys[] = {{kConnectTimeoutKey, &Timeouts::connect_seconds},
                {kCommandTimeoutKey, &Timeouts::command_seconds}};
    for (const auto &[key, seconds] : keys) {
        const std::optional<std::u16string> value = parsed.Get(key);
        if (value && !ParseSeconds(*value, timeouts.*seconds)) {
            problem = u"The " + std::u16string(key) + u" must be a whole number of seconds from 0 to " +
                      Digits(kMaxTimeoutSeconds) + u".";
            return std::nullopt;
        }
    }
    return timeouts;
}

bool IsCommonKey(std::u16string_view key) noexcept {
    return EqualsIgnoreCase(key, u"Provider") || EqualsIgnoreCase(key, kConnectTimeoutKey) ||
           EqualsIgnoreCase(key, kCommandTimeoutKey);
}

std::u16string UnknownKeyText(std::u16string_view key) {
    return u"The connection string has an unknown key: " + std::u16string(key) + u".";
}

std::optional<std::u16string> ValueOf(std::u16string_view key, const std::u16string &value,
                                      std::u16string &problem) {
    std::u16string inner = value;
    if (value.size() >= 2 && value.front() == u'{' && value.back() == u'}') {
        inner.clear();
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            inner.push_back(value[i]);
            if (value[i] == u'}' && value[i + 1] == u'}') ++i;
        }
    }
    if (inner.find(u'\0') != std::u16string::npos) {
        problem = u"The " + std::u16string(key) + u" holds a NUL character.";
        return std::nullopt;
    }
    return inner;
}

StatementConnection::StatementConnection(OwnNative own_native)
    : own_native_(own_native), errors_(MakeRef<ErrorCollection>()) {}

HRESULT StatementConnection::Open(BSTR connection_string, BSTR /*user*/, BSTR /*password*/,
                                  std::int32_t /*options*/) noexcept {
    if (IsOpen()) return FailWith(ADO_E_OBJECT_OPEN, kOpenText);
    return Connect(BstrView(connection_string));
}

HRESULT StatementConnection::get_State(std::int32_t *state) noexcept {
    if (!state) return E_POINTER;
    *state = IsOpen() ? adStateOpen : adStateClosed;
    return S_OK;
}

HRESULT StatementConnection::Close() noexcept {
    if (!IsOpen()) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    return Disconnect();
}

HRESULT StatementConnection::Execute(BSTR command_text, VARIANT *records_affected, std::int32_t options,
                                     RefPtr<Recordset> &result) noexcept {
    result.Reset();
    if (!IsOpen()) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    std::int64_t changes = 0;
    bool any_statement = false;
    const HRESULT hr = options != kOptionUnspecified && (options & adExecuteNoRecords)
                           ? RunDiscardingRows(BstrView(command_text), changes)
                           : OpenRows(command_text, result, changes, any_statement);
    if (Failed(hr)) return hr;
    SetRecordsAffected(records_affected, changes);
    return S_OK;
}

HRESULT StatementConnection::get_Errors(RefPtr<Errors> &errors) noexcept {
    errors = RefPtr<Errors>::Share(errors_.Get());
    return S_OK;
}

HRESULT StatementConnection::OpenRecordset(BSTR source, std::int32_t /*cursor_type*/,
                                           std::int32_t /*lock_type*/, std::int32_t /*options*/,
                                           RefPtr<Recordset> &result) noexcept {
    result.Reset();
    if (!IsOpen()) return FailWith(ADO_E_OBJECT_CLOSED, kClosedText);
    std::int64_t changes = 0;
    bool any_statement = false;
    if (const HRESULT hr = OpenRows(source, result, changes, any_statement); Failed(hr)) return hr;
    if (any_statement) return S_OK;
    result.Reset();
    errors_->Clear();
    return Report(*errors_, E_FAIL, kEmptyStatementText, -1);
}

HRESULT StatementConnection::CommandTimedOut() noexcept {
    return Report(*errors_, DB_E_ABORTLIMITREACHED, u"The command timed out", timeouts_.command_seconds);
}

HRESULT StatementConnection::ConnectTimedOut() noexcept {
    return Report(*errors_, E_FAIL, u"The connection attempt timed out", timeouts_.connect_seconds);
}

std::optional<StatementConnection::Clock::time_point> StatementConnection::NextDeadline(
    std::optional<Clock::time_point> fixed) const noexcept {
    if (fixed || timeouts_.command_seconds == 0) return fixed;
    return Clock::now() + std::chrono::seconds(timeouts_.command_seconds) + kAnswerGrace;
}

HRESULT StatementConnection::StoppedAnswering(bool connecting) noexcept {
    const HRESULT status = connecting ? E_FAIL : DB_E_ABORTLIMITREACHED;
    try {
        errors_->Add(status, std::u16string(kStoppedAnsweringText), status);
    } catch (const std::bad_alloc &) {
    }
    if (connecting) return ConnectTimedOut();
    // The host reads the last entry only: it tells of the connection too.
    const std::int32_t seconds = timeouts_.command_seconds;
    try {
        const std::u16string text = u"The command timed out after " + Digits(seconds) +
                                    (seconds == 1 ? u" second" : u" seconds") +
                                    u" and the server stopped answering; the connection to it is closed.";
        errors_->Add(status, text, status);
        return FailWith(status, text);
    } catch (const std::bad_alloc &) {
        return CommandTimedOut();
    }
}

}  // namespace tessorin::platform
