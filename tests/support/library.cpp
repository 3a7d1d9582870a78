#include "support/library.h"

#include <cstdlib>
#include <filesystem>

#include "core/lifecycle.h"
#include "core/state.h"
#include "platform/ado/ado.h"
#include "platform/com/startup.h"
#include "platform/os/message_box.h"
#include "platform/text/utf.h"
#include "support/test_platform.h"

namespace tessorin::testing {

std::u16string U16(std::string_view utf8) {
    return platform::FromUtf8(utf8);
}

std::string Utf8(const char16_t *text) {
    return text ? platform::ToUtf8(text) : std::string("<null pointer>");
}

std::vector<MessageBoxSeen> &MessageBoxes() {
    static std::vector<MessageBoxSeen> boxes;
    return boxes;
}

namespace {

void CatchBox(const char16_t *text, const char16_t *caption) {
    MessageBoxes().push_back(
        {text ? text : u"", caption ? std::optional<std::u16string>(caption) : std::nullopt, LockHeldHere()});
}

}  // namespace

void LibraryTest::SetUp() {
    // As a fresh load finds it: records, texts and the locale as zeroed
    // static memory leaves them.
    core::LibraryState &state = core::State();
    for (auto &slot : state.connectionTable) slot.error = {};
    for (auto &slot : state.cursorTable) {
        slot.error = {};
        slot.valueText[0] = 0;
    }
    state.globalConnectionError = {};
    state.globalCursorError = {};
    core::SetLocale(core::TextLocale::Classic);
    ResetScript();
    MessageBoxes().clear();
    InstallFakeProvider();
    platform::SetMessageBoxHook(&CatchBox);
    core::LibraryLoad();
    InstallCountingLock();
}

void LibraryTest::TearDown() {
    core::LibraryUnload();
    platform::SetMessageBoxHook(nullptr);
    platform::SetStartupFault(platform::S_OK);
    platform::SetCreationFault(platform::ObjectClass::Connection, platform::S_OK);
    platform::SetCreationFault(platform::ObjectClass::Recordset, platform::S_OK);
    ResetScript();
}

std::int32_t LibraryTest::ConnectFake() {
    const std::int32_t index = cAdoDBConnect(u"Provider=Fake");
    EXPECT_GE(index, 0) << Utf8(cGetAdoDBErrorDescription(-1));
    return index;
}

std::int32_t LibraryTest::ConnectMemory() {
    const std::int32_t index = cAdoDBConnect(u"Provider=SQLite;Data Source=:memory:");
    EXPECT_GE(index, 0) << Utf8(cGetAdoDBErrorDescription(-1));
    return index;
}

TempDir::TempDir() {
    path_ = platform::ToUtf8(MakeTemporaryFolder("tessorin-test").u16string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tessorin::testing
