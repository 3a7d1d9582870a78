#include "support/platform_calls.h"

#include "platform/com/error_info.h"
#include "platform/text/utf.h"

namespace tessorin::testing {

using namespace platform;

ScopedBstr Bstr(std::u16string_view text) {
    return ScopedBstr(SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size())));
}

ScopedBstr Bstr(const std::string &utf8) {
    return Bstr(FromUtf8(utf8));
}

VARIANT Index(std::int32_t position) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = position;
    return v;
}

std::optional<std::u16string> TakeErrorDescription() {
    RefPtr<ErrorInfo> info;
    if (GetErrorInfo(info) != S_OK) return std::nullopt;
    ScopedBstr description;
    EXPECT_EQ(info->GetDescription(description.Out()), S_OK);
    return std::u16string(description.View());
}

ErrorsView ReadErrors(Connection &connection) {
    ErrorsView view;
    RefPtr<Errors> errors;
    EXPECT_EQ(connection.get_Errors(errors), S_OK);
    EXPECT_EQ(errors->get_Count(&view.count), S_OK);
    if (view.count > 0) {
        RefPtr<Error> first;
        EXPECT_EQ(errors->get_Item(Index(0), first), S_OK);
        EXPECT_EQ(first->get_NativeError(&view.native), S_OK);
        ScopedBstr description;
        EXPECT_EQ(first->get_Description(description.Out()), S_OK);
        view.description = description.View();
    }
    return view;
}

std::vector<ErrorEntryView> ErrorEntries(Connection &connection) {
    std::vector<ErrorEntryView> entries;
    RefPtr<Errors> errors;
    std::int32_t count = 0;
    EXPECT_EQ(connection.get_Errors(errors), S_OK);
    EXPECT_EQ(errors->get_Count(&count), S_OK);
    for (std::int32_t i = 0; i < count; ++i) {
        RefPtr<Error> entry;
        EXPECT_EQ(errors->get_Item(Index(i), entry), S_OK);
        ErrorEntryView view;
        ScopedBstr description;
        EXPECT_EQ(entry->get_NativeError(&view.native), S_OK);
        EXPECT_EQ(entry->get_Number(&view.number), S_OK);
        EXPECT_EQ(entry->get_Description(description.Out()), S_OK);
        view.description = description.View();
        entries.push_back(std::move(view));
    }
    return entries;
}

HRESULT ExecuteAll(Connection &connection, std::u16string_view statements, VARIANT *records_affected) {
    RefPtr<Recordset> result;
    const HRESULT hr =
        connection.Execute(Bstr(statements).Get(), records_affected, adExecuteNoRecords, result);
    EXPECT_FALSE(result) << "no recordset with adExecuteNoRecords";
    return hr;
}

HRESULT ExecuteAll(Connection &connection, const std::string &statements, VARIANT *records_affected) {
    return ExecuteAll(connection, std::u16string_view(FromUtf8(statements)), records_affected);
}

HRESULT Query(Connection &connection, std::u16string_view statements, RefPtr<Recordset> &result) {
    return connection.OpenRecordset(Bstr(statements).Get(), adOpenStatic, adLockReadOnly, -1, result);
}

HRESULT Query(Connection &connection, const std::string &statements, RefPtr<Recordset> &result) {
    return Query(connection, std::u16string_view(FromUtf8(statements)), result);
}

HRESULT ValueAt(Recordset &recordset, std::int32_t column, VARIANT *value) {
    RefPtr<Fields> fields;
    if (const HRESULT hr = recordset.get_Fields(fields); Failed(hr)) return hr;
    RefPtr<Field> field;
    if (const HRESULT hr = fields->get_Item(Index(column), field); Failed(hr)) return hr;
    return field->get_Value(value);
}

std::int32_t RecordCountOf(Recordset &recordset) {
    std::int32_t count = -1;
    EXPECT_EQ(recordset.get_RecordCount(&count), S_OK);
    return count;
}

}  // namespace tessorin::testing
