// A scriptable provider for the tests, registered as "Fake". It shows on
// demand what a real database cannot be made to show: any status from any
// operation, any value, any EOF or RecordCount answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ado/ado.h"

namespace tessorin::testing {

using platform::HRESULT;

struct FakeError {
    std::int32_t native = 0;
    std::optional<std::u16string> description;  // nullopt: the provider gives none
};

// One owned VARIANT that copies deeply.
class FakeValue {
public:
    FakeValue() { platform::VariantInit(&v_); }
    explicit FakeValue(const platform::VARIANT &v);
    FakeValue(const FakeValue &other);
    FakeValue &operator=(const FakeValue &other);
    ~FakeValue() { platform::VariantClear(&v_); }
    const platform::VARIANT &Get() const { return v_; }

private:
    platform::VARIANT v_;
};

FakeValue Empty();
FakeValue Null();
FakeValue I2(std::int16_t v);
FakeValue I4(std::int32_t v);
FakeValue R4(float v);
FakeValue R8(double v);
FakeValue Cy(std::int64_t ten_thousandths);
FakeValue Decimal(std::uint64_t magnitude, std::uint8_t scale, bool negative);
FakeValue Date(double ole_date);
FakeValue Text(std::u16string_view text);
FakeValue NullText();  // VT_BSTR with a null string
FakeValue Bool(bool v);
FakeValue Bytes(std::vector<std::uint8_t> bytes);
FakeValue OfType(platform::VARTYPE vt);  // any type code, no payload

struct FakeFault {
    HRESULT status = platform::E_FAIL;
    int nth = 0;                    // 0: every call; n: only the n-th call
    std::vector<FakeError> errors;  // replace the connection's Errors when it fires
    bool errorInfo = true;          // leave an error object (first error's description)
};

struct FakeScript {
    // Faults by operation name, "Object.Operation": Connection.Open,
    // Connection.State, Connection.Close, Connection.Execute,
    // Connection.Errors, Connection.OpenRecordset, Errors.Clear, Errors.Count,
    // Errors.Item, Error.Description, Error.NativeError, Error.Number,
    // Recordset.State, Recordset.Close, Recordset.RecordCount,
    // Recordset.MoveFirst, Recordset.MoveNext, Recordset.EOF, Recordset.Fields,
    // Fields.Count, Fields.Item, Field.Value.
    std::map<std::string, FakeFault> faults;
    void Fail(const std::string &operation, FakeFault fault = {}) { faults[operation] = std::move(fault); }

    // Errors a successful operation leaves in the connection's list (they
    // stay until an operation clears or replaces them).
    std::vector<FakeError> standingErrors;
    HRESULT supportsErrorInfo = platform::S_OK;  // every object's answer
    bool nullErrors = false;                     // Connection.Errors succeeds with no collection

    std::int32_t connectionState = platform::adStateOpen;  // State after a successful Open

    // What a recordset opened from now on holds.
    std::vector<std::vector<FakeValue>> rows;
    // The rows in the providers' own snapshot recordset instead of the fake's objects (faults,
    // counts and states of the recordset do not apply then).
    bool snapshotRows = false;
    std::optional<std::int32_t> fieldCount;   // default: the width of the first row
    std::optional<std::int32_t> recordCount;  // default: the number of rows
    std::int32_t recordsetState = platform::adStateOpen;
    // Answers of successive EOF reads; when used up, EOF is computed.
    std::vector<platform::VARIANT_BOOL> eofAnswers;
    // Recordsets opened from now on report State 0 once their connection
    // was closed.
    bool recordsetsCloseWithConnection = false;

    // Operation names in call order.
    std::vector<std::string> calls;
    int CallCount(const std::string &operation) const;
    // Statements given to Execute and OpenRecordset, in order.
    std::vector<std::u16string> statements;
};

FakeScript &Script();
void ResetScript();
// Registers the provider under the name "Fake".
void InstallFakeProvider();

}  // namespace tessorin::testing
