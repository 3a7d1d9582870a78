// The thread's error object: each thread sees and clears only its own, also
// while other threads keep theirs.
#include "platform/com/error_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tessorin::platform {
namespace {

bool HasErrorInfo() {
    RefPtr<ErrorInfo> info;
    const HRESULT status = GetErrorInfo(info);
    // Taking it clears it: put it back.
    if (info) SetErrorInfo(info);
    return status == S_OK;
}

TEST(ErrorInfoTest, ForgettingClearsOnlyTheCallingThreadsObject) {
    ForgetErrorInfo();
    EXPECT_FALSE(HasErrorInfo());
    FailWith(E_FAIL, u"here");
    std::atomic<bool> set{false};
    std::atomic<bool> checked{false};
    std::thread other([&] {
        EXPECT_FALSE(HasErrorInfo()) << "another thread's object";
        FailWith(E_FAIL, u"there");
        set = true;
        while (!checked) std::this_thread::yield();
        EXPECT_TRUE(HasErrorInfo()) << "cleared by another thread";
        ForgetErrorInfo();
        EXPECT_FALSE(HasErrorInfo());
    });
    while (!set) std::this_thread::yield();
    // While another thread keeps an object, this one's still goes.
    ASSERT_TRUE(HasErrorInfo());
    ForgetErrorInfo();
    EXPECT_FALSE(HasErrorInfo());
    checked = true;
    other.join();
    FailWith(E_FAIL, u"again");
    ForgetErrorInfo();
    EXPECT_FALSE(HasErrorInfo()) << "forgotten once no thread has one";
}

TEST(ErrorInfoTest, TheObjectTakenIsTheLastOneSet) {
    FailWith(E_FAIL, u"first");
    FailWith(E_FAIL, u"second");
    RefPtr<ErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(info), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(std::u16string(text), u"second");
    SysFreeString(text);
    EXPECT_EQ(GetErrorInfo(info), S_FALSE);
    EXPECT_FALSE(info);
}

}  // namespace
}  // namespace tessorin::platform
