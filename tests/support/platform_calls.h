// Calls of the data-access interfaces as the provider tests make them, with
// the gtest expectations that every caller would otherwise repeat.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/ado.h"

namespace tessorin::testing {

platform::ScopedBstr Bstr(std::u16string_view text);
platform::ScopedBstr Bstr(const std::string &utf8);

// A VT_I4 position for an Item call.
platform::VARIANT Index(std::int32_t position);

// The description of the thread's error object, taken; nullopt without one.
std::optional<std::u16string> TakeErrorDescription();

struct ErrorsView {
    std::int32_t count = 0;
    std::int32_t native = 0;     // of the first entry
    std::u16string description;  // of the first entry
};
ErrorsView ReadErrors(platform::Connection &connection);

struct ErrorEntryView {
    std::int32_t native = 0;
    platform::HRESULT number = 0;  // the status of the failure it belongs to
    std::u16string description;
};
// Every entry of the connection's Errors, in order.
std::vector<ErrorEntryView> ErrorEntries(platform::Connection &connection);

template <class Object>
std::int32_t StateOf(Object &object) {
    std::int32_t state = -1;
    EXPECT_EQ(object.get_State(&state), platform::S_OK);
    return state;
}

// Execute with adExecuteNoRecords, which must hand back no recordset.
platform::HRESULT ExecuteAll(platform::Connection &connection, std::u16string_view statements,
                             platform::VARIANT *records_affected = nullptr);
platform::HRESULT ExecuteAll(platform::Connection &connection, const std::string &statements,
                             platform::VARIANT *records_affected = nullptr);

platform::HRESULT Query(platform::Connection &connection, std::u16string_view statements,
                        platform::RefPtr<platform::Recordset> &result);
platform::HRESULT Query(platform::Connection &connection, const std::string &statements,
                        platform::RefPtr<platform::Recordset> &result);

// Field `column` of the current row.
platform::HRESULT ValueAt(platform::Recordset &recordset, std::int32_t column, platform::VARIANT *value);

std::int32_t RecordCountOf(platform::Recordset &recordset);

}  // namespace tessorin::testing
