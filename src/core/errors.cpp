#include "core/errors.h"

#include <cstring>

#include "core/code_page.h"
#include "core/text_writer.h"
#include "platform/ado/ado_calls.h"

namespace tessorin::core {
namespace {

using platform::BSTR;
using platform::RefPtr;
using platform::ScopedBstr;
using platform::ScopedVariant;

struct ErrorRow {
    LibraryError error;
    std::int32_t number;
    std::u16string_view text;
};

constexpr ErrorRow kErrors[] = {
    {LibraryError::None, 0, kNoErrorsText},
    {LibraryError::Initialization, -1, u"Initialization error."},
    {LibraryError::NoConnection, -2, u"No connection to the database."},
    {LibraryError::WrongField, -4, u"Wrong number of field."},
    {LibraryError::WrongCursor, -5, u"Wrong CURSOR identifier."},
    {LibraryError::LastRecord, 6, u"Last record reached."},
    {LibraryError::NoFreeConnection, platform::E_FAIL, u"All 256 connection slots are in use."},
    {LibraryError::NoFreeCursor, platform::E_FAIL, u"All 1024 cursor slots are in use."},
};
static_assert(kConnectionSlots == 256 && kCursorSlots == 1024, "the texts above name the table sizes");

const ErrorRow &Row(LibraryError error) noexcept {
    for (const ErrorRow &row : kErrors)
        if (row.error == error) return row;
    return kErrors[0];
}

void WriteText(ErrorRecord &record, std::u16string_view text) noexcept {
    record.reset = false;
    TextWriter(record.text, kErrorTextUnits).Text(text);
}

enum class NumberOrder { DescriptionFirst, NumberFirst };

// 0 reads "No errors." to every host, yet drivers give it to messages of their
// own (a driver manager's, a connection string's checks): such an entry keeps
// the status of the failure instead.
std::int32_t EntryNumber(platform::Error *entry) {
    const std::int32_t native = platform::calls::NativeError(entry);
    if (native != 0) return native;
    const platform::HRESULT number = platform::calls::Number(entry);
    return number != 0 ? number : platform::E_FAIL;
}

void CaptureInto(ErrorRecord &target, std::int32_t connection_index, NumberOrder order, bool &written) {
    std::int32_t count = 0;
    {
        RefPtr<platform::Errors> errors =
            platform::calls::GetErrors(State().connectionTable[connection_index].connection.Get());
        count = platform::calls::Count(errors.Get());
    }
    if (count <= 0) return;
    // Every entry is fetched afresh through the slot's reference.
    RefPtr<platform::Error> entry;
    for (std::int32_t i = 0; i < count; ++i) {
        {
            ScopedVariant position;
            position.Get().vt = platform::VT_INT;
            position.Get().intVal = i;
            RefPtr<platform::Errors> errors =
                platform::calls::GetErrors(State().connectionTable[connection_index].connection.Get());
            entry = platform::calls::Item(errors.Get(), position.Get());
        }
        if (order == NumberOrder::NumberFirst) {
            target.number = EntryNumber(entry.Get());
            written = true;
        }
        {
            ScopedBstr description(platform::calls::Description(entry.Get()));
            WriteProviderDescription(target, description.Get());
            written = true;
        }
        if (order == NumberOrder::DescriptionFirst) target.number = EntryNumber(entry.Get());
    }
}

}  // namespace

std::int32_t ErrorNumber(LibraryError error) noexcept {
    return Row(error).number;
}
std::u16string_view ErrorText(LibraryError error) noexcept {
    return Row(error).text;
}

void SetError(ErrorRecord &record, LibraryError error) noexcept {
    record.number = Row(error).number;
    WriteText(record, Row(error).text);
}

void SetError(ErrorRecord &record, const platform::ComError &error) noexcept {
    record.number = error.Status();
    record.reset = false;
    TextWriter(record.text, kErrorTextUnits).Text(error.ErrorMessage());
}

void WriteProviderDescription(ErrorRecord &record, BSTR description) noexcept {
    record.reset = false;
    if (!description) {
        TextWriter(record.text, kErrorTextUnits).Narrow(nullptr);
        return;
    }
    // Each byte reads back as one unit, so the record's room bounds what
    // needs converting.
    char narrow[kErrorTextUnits];
    std::u16string_view text(description);  // up to its first NUL
    EncodeAnsiCodePage(text, narrow, sizeof narrow);
    TextWriter(record.text, kErrorTextUnits).Narrow(narrow);
}

bool InitializationFailed() noexcept {
    const ErrorRecord &record = State().globalConnectionError;
    return record.number == ErrorNumber(LibraryError::Initialization) &&
           std::u16string_view(record.text) == ErrorText(LibraryError::Initialization);
}

void WriteNoErrors(ErrorRecord &record) noexcept {
    SetError(record, LibraryError::None);
    record.reset = true;
}

ErrorRecord &ConnectionErrorFor(std::int32_t index) noexcept {
    return ConnectionInUse(index) ? State().connectionTable[index].error : State().globalConnectionError;
}

ErrorRecord &CursorErrorFor(std::int32_t index) noexcept {
    return CursorInUse(index) ? State().cursorTable[index].error : State().globalCursorError;
}

void CaptureConnectionErrors(std::int32_t index, bool &written) {
    if (!IsConnectionIndex(index)) return;
    platform::Require(State().connectionTable[index].connection.Get());
    CaptureInto(State().connectionTable[index].error, index, NumberOrder::DescriptionFirst, written);
}

void CaptureCursorErrors(std::int32_t index, bool &written) {
    if (!IsCursorIndex(index)) return;
    const std::int32_t connection = State().cursorTable[index].connectionIndex;
    if (!IsConnectionIndex(connection)) return;
    platform::Require(State().connectionTable[connection].connection.Get());
    CaptureInto(State().cursorTable[index].error, connection, NumberOrder::NumberFirst, written);
}

}  // namespace tessorin::core
