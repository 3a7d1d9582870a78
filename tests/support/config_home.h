// A configuration home of its own for each test: XDG_CONFIG_HOME and HOME
// point into a fresh temporary folder and get their old values back after.
// Only the Linux stand-ins read them; on Windows the folder still holds the
// files a test names by their full paths.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/test_platform.h"

namespace tessorin::lookups::fixtures {

class SavedVariable {
public:
    explicit SavedVariable(const char *name) : name_(name), value_(testing::EnvironmentValue(name)) {}
    SavedVariable(const SavedVariable &) = delete;
    SavedVariable &operator=(const SavedVariable &) = delete;
    ~SavedVariable() { testing::SetEnvironmentValue(name_, value_); }

private:
    const char *name_;
    std::optional<std::string> value_;
};

class ConfigHome {
public:
    ConfigHome() : root_(testing::MakeTemporaryFolder("tessorin-lookups")) {
        std::filesystem::create_directories(ConfigDir());
        std::filesystem::create_directories(root_ / "home");
        testing::SetEnvironmentValue("XDG_CONFIG_HOME", (root_ / "config").string());
        testing::SetEnvironmentValue("HOME", (root_ / "home").string());
    }
    ConfigHome(const ConfigHome &) = delete;
    ConfigHome &operator=(const ConfigHome &) = delete;
    ~ConfigHome() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path &Root() const { return root_; }
    std::filesystem::path ConfigDir() const { return root_ / "config" / "tessorin"; }

    // Writes `bytes` to `path`, taken relative to the configuration folder,
    // and returns the full path.
    std::string Write(const std::filesystem::path &path, std::string_view bytes) const {
        const std::filesystem::path full = ConfigDir() / path;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + full.string());
        return full.string();
    }

    // The full path of `path` in the configuration folder, as a host passes it.
    std::u16string Path(const std::filesystem::path &path) const { return (ConfigDir() / path).u16string(); }

private:
    SavedVariable xdg_{"XDG_CONFIG_HOME"};
    SavedVariable home_{"HOME"};
    std::filesystem::path root_;
};

// `text` as UTF-16LE bytes, behind a byte-order mark when `bom`.
inline std::string Utf16LeBytes(std::u16string_view text, bool bom = true) {
    std::string bytes = bom ? "\xFF\xFE" : "";
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

}  // namespace tessorin::lookups::fixtures
