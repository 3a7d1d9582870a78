#include "core/errors.h"

#include "core/code_page.h"
#include "core/text_writer.h"
#include "platform/ado_calls.h"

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
    {LibraryError::None, 0, u"No errors."},
    {LibraryError::Initialization, -1, u"Initialization error."},
    {LibraryError::NoConnection, -2, u"No connection to the database."},
    {LibraryError::WrongField, -4, u"Wrong number of field."},
    {LibraryError::WrongCursor, -5, u"Wrong CURSOR identifier."},
    {LibraryError::LastRecord, 6, u"Last record reached."},
};

const ErrorRow &Row(LibraryError error) noexcept {
    for (const ErrorRow &row : kErrors)
        if (row.error == error) return row;
    return kErrors[0];
}

void WriteText(ErrorRecord &record, std::u16string_view text) noexcept {
    TextWriter(record.text, kErrorTextUnits).Text(text);
}

enum class NumberOrder { DescriptionFirst, NumberFirst };

std::int32_t CaptureInto(ErrorRecord &target, std::int32_t connection_index, NumberOrder order) {
    std::int32_t count = 0;
    {
        RefPtr<platform::Errors> errors =
            platform::calls::GetErrors(State().connectionTable[connection_index].connection.Get());
        count = platform::calls::Count(errors.Get());
    }
    if (count <= 0) return 0;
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
        if (order == NumberOrder::NumberFirst) target.number = platform::calls::NativeError(entry.Get());
        {
            ScopedBstr description(platform::calls::Description(entry.Get()));
            WriteProviderDescription(target, description.Get());
        }
        if (order == NumberOrder::DescriptionFirst) target.number = platform::calls::NativeError(entry.Get());
    }
    return count;
}

}  // namespace

std::int32_t ErrorNumber(LibraryError error) noexcept { return Row(error).number; }
std::u16string_view ErrorText(LibraryError error) noexcept { return Row(error).text; }

void SetError(ErrorRecord &record, LibraryError error) noexcept {
    record.number = Row(error).number;
    WriteText(record, Row(error).text);
}

void SetError(ErrorRecord &record, const platform::ComError &error) noexcept {
    record.number = error.Status();
    TextWriter(record.text, kErrorTextUnits).Text(error.ErrorMessage());
}

void WriteProviderDescription(ErrorRecord &record, BSTR description) noexcept {
    if (!description) {
        TextWriter(record.text, kErrorTextUnits).Narrow(nullptr);
        return;
    }
    // Each byte reads back as one unit, so the record's room bounds what
    // needs converting.
    char narrow[kErrorTextUnits];
    std::u16string_view text(description);  // up to its first NUL
    EncodeCodePage1251(text, narrow, sizeof narrow);
    TextWriter(record.text, kErrorTextUnits).Narrow(narrow);
}

bool InitializationFailed() noexcept {
    const ErrorRecord &record = State().globalConnectionError;
    return record.number == ErrorNumber(LibraryError::Initialization) &&
           std::u16string_view(record.text) == ErrorText(LibraryError::Initialization);
}

void ResetConnectionError(std::int32_t index) noexcept {
    if (index == -1) SetError(State().globalConnectionError, LibraryError::None);
    else if (IsConnectionIndex(index)) SetError(State().connectionTable[index].error, LibraryError::None);
}

void ResetCursorError(std::int32_t index) noexcept {
    if (index == -1) SetError(State().globalCursorError, LibraryError::None);
    else if (IsCursorIndex(index)) SetError(State().cursorTable[index].error, LibraryError::None);
}

ErrorRecord &ConnectionErrorFor(std::int32_t index) noexcept {
    return ConnectionInUse(index) ? State().connectionTable[index].error : State().globalConnectionError;
}

ErrorRecord &CursorErrorFor(std::int32_t index) noexcept {
    return CursorInUse(index) ? State().cursorTable[index].error : State().globalCursorError;
}

std::int32_t CaptureConnectionErrors(std::int32_t index) {
    if (!IsConnectionIndex(index)) return 0;
    platform::Require(State().connectionTable[index].connection.Get());
    return CaptureInto(State().connectionTable[index].error, index, NumberOrder::DescriptionFirst);
}

std::int32_t CaptureCursorErrors(std::int32_t index) {
    if (!IsCursorIndex(index)) return 0;
    const std::int32_t connection = State().cursorTable[index].connectionIndex;
    if (!IsConnectionIndex(connection)) return 0;
    platform::Require(State().connectionTable[connection].connection.Get());
    return CaptureInto(State().cursorTable[index].error, connection, NumberOrder::NumberFirst);
}

}  // namespace tessorin::core
