// Test helpers: a freshly loaded library per test, and UTF-16 conveniences.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/counting_lock.h"
#include "support/fake_provider.h"
#include "support/test_seams.h"
#include "tessorin.h"

namespace tessorin::testing {

std::u16string U16(std::string_view utf8);
std::string Utf8(const char16_t *text);
inline std::string Utf8(const std::u16string &text) {
    return Utf8(text.c_str());
}

struct MessageBoxSeen {
    std::u16string text;
    std::optional<std::u16string> caption;
    bool lockHeld;  // by the thread that showed it
};
// Message boxes shown since the test began.
std::vector<MessageBoxSeen> &MessageBoxes();

// Loads the library as the shared object's hook does, with the fake provider
// registered, message boxes caught and its lock counted; unloads it and
// clears every fault after the test.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A connection on the fake provider (asserts success).
    std::int32_t ConnectFake();
    // A connection on a fresh in-memory SQLite database (asserts success).
    std::int32_t ConnectMemory();
};

// A temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &Path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

}  // namespace tessorin::testing
