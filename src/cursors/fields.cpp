#include "core/errors.h"
#include "core/export_steps.h"
#include "core/state.h"
#include "core/text_writer.h"
#include "cursors/cursors.h"
#include "platform/ado/ado_calls.h"

namespace tessorin::cursors {
namespace {

using core::State;
using core::TextWriter;
using platform::ScopedVariant;
using platform::VARIANT;

constexpr std::size_t kBooleanRoom = 2;

// Fields are asked for by a VT_I4 number; nothing to clear.
VARIANT FieldIndex(std::int32_t field) noexcept {
    VARIANT index{};
    index.vt = platform::VT_I4;
    index.lVal = field;
    return index;
}

double AsDouble(const VARIANT &value) {
    if (value.vt == platform::VT_R8) return value.dblVal;
    ScopedVariant converted;
    if (const platform::HRESULT hr = platform::VariantChangeType(converted.Ptr(), &value, 0, platform::VT_R8);
        platform::Failed(hr))
        platform::Raise(hr);
    return converted.Get().dblVal;
}

// Writes `value` into `text` and returns the pointer the host receives.
const char16_t *Render(const VARIANT &value, char16_t *text) {
    // No value: the value text keeps what it held.
    if (value.vt == platform::VT_EMPTY || value.vt == platform::VT_NULL) return State().emptyText;
    static_assert(core::kValueTextUnits >= platform::kLongestInteger);
    if (value.vt == platform::VT_I4) {
        platform::WriteInteger(text, value.lVal);
        return text;
    }
    TextWriter out(text, core::kValueTextUnits);
    switch (value.vt) {
        case platform::VT_I2:
            out.Int(value.iVal);
            break;
        case platform::VT_R4:
        case platform::VT_R8:
        case platform::VT_CY:
        case platform::VT_DECIMAL:
            out.Fixed(AsDouble(value));
            break;
        case platform::VT_DATE: {
            platform::SYSTEMTIME t{};
            // Outside the calendar's years no text would be true.
            if (!platform::VariantTimeToSystemTime(value.date, &t))
                platform::Raise(platform::DISP_E_OVERFLOW);
            char16_t date[platform::kDateTextUnits];
            platform::PutDateText(date, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
            out.Text(std::u16string_view(date, platform::kDateTextUnits));
            break;
        }
        case platform::VT_BSTR:
            // Still up to its first NUL, but bounded by its length.
            if (value.bstrVal)
                out.Text(value.bstrVal, std::size_t{platform::SysStringLen(value.bstrVal)} + 1);
            else
                out.Text(static_cast<const char16_t *>(nullptr));
            break;
        case platform::VT_BOOL:
            TextWriter(text, kBooleanRoom).Text(value.boolVal ? u"1" : u"0");
            break;
        default:
            out.Text(u"Unknown type: ").Int(value.vt);
            break;
    }
    return text;
}

// The way through the recordset's objects, out of line so that reads of the rows the library holds
// itself pay nothing for it.
[[gnu::noinline]] const char16_t *ReadThroughFields(core::CursorSlot &slot, std::int32_t field) {
    try {
        // The field lends its value for as long as it is held: rendered from
        // where it lies, with no copy, then the field and the collection go.
        platform::RefPtr<platform::Fields> fields = platform::calls::GetFields(slot.recordset.Get());
        platform::RefPtr<platform::Field> item = platform::calls::Item(fields.Get(), FieldIndex(field));
        return Render(platform::calls::ViewValue(item.Get()), slot.valueText);
    } catch (const platform::ComError &error) {
        core::SetError(slot.error, error);
        return State().emptyText;
    }
}

}  // namespace

const char16_t *GetRowField(std::int32_t cursor, std::int32_t field) {
    core::LibraryLockHolder hold;
    core::CursorSlot *const slot = core::BeginCursorCall(cursor);
    if (!slot) {
        // A free slot's stale text must not outlive its cursor.
        if (core::IsCursorIndex(cursor)) State().cursorTable[cursor].valueText[0] = 0;
        return State().emptyText;
    }
    if (field < 0 || field >= slot->fieldCount) {
        core::SetError(State().globalCursorError, core::LibraryError::WrongField);
        return State().emptyText;
    }
    // Rows the library holds itself are rendered where they lie; the Field's way is left for what
    // they do not render, and for the failures, which it reports as they are.
    if (const platform::HeldRows *rows = slot->heldRows) [[likely]] {
        const char16_t separator = core::CurrentLocale() == core::TextLocale::Russian ? u',' : u'.';
        switch (rows->Render(field, slot->valueText, core::kValueTextUnits, separator)) {
            case platform::HeldRows::Read::Written:
                return slot->valueText;
            case platform::HeldRows::Read::Null:
                return State().emptyText;
            case platform::HeldRows::Read::Unread:
                break;
        }
    }
    return ReadThroughFields(*slot, field);
}

}  // namespace tessorin::cursors
