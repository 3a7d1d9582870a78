// tessorin.dll as Windows' loader sees it: its export and import tables, and a
// load and unload by a host that leaves connections and cursors open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/os/win32/windows_api.h"
#include "support/test_platform.h"
#include "tessorin.h"

namespace tessorin::testing {
namespace {

std::set<std::string> ListedExports() {
    std::ifstream list(std::string(TESSORIN_SOURCE_DIR) + "/include/tessorin_exports.txt");
    std::set<std::string> names;
    for (std::string line; std::getline(list, line);) {
        line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); }),
                   line.end());
        if (!line.empty() && line[0] != '#') names.insert(line);
    }
    return names;
}

const IMAGE_NT_HEADERS *Headers(HMODULE module) {
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
}

TEST(DllTest, ExportsExactlyTheListedNamesUndecorated) {
    LoadedLibrary library(TESSORIN_LIBRARY_PATH);
    ASSERT_TRUE(library.IsLoaded()) << library.Error();
    const HMODULE module = GetModuleHandleW(L"tessorin.dll");
    ASSERT_NE(module, nullptr);
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DATA_DIRECTORY &entry =
        Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(entry.VirtualAddress, 0u);
    const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
    const auto *names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    std::set<std::string> exported;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        exported.insert(reinterpret_cast<const char *>(base + names[i]));
    const std::set<std::string> listed = ListedExports();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(exported, listed);
    EXPECT_EQ(exports->NumberOfFunctions, listed.size()) << "no export by ordinal alone";
    for (const std::string &name : listed) EXPECT_NE(library.Symbol(name.c_str()), nullptr) << name;
}

TEST(DllTest, ImportsOnlyWindowsOwnLibraries) {
    const std::set<std::string> allowed = {"KERNEL32.DLL", "USER32.DLL", "ADVAPI32.DLL", "ODBC32.DLL",
                                           "MSVCRT.DLL",   "OLE32.DLL",  "OLEAUT32.DLL"};
    // Read as a file image: what the loader resolves is beside the point.
    const HMODULE module = LoadLibraryExW(std::filesystem::path(TESSORIN_LIBRARY_PATH).c_str(), nullptr,
                                          DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr);
    const auto *base = reinterpret_cast<const unsigned char *>(module);
    const IMAGE_DATA_DIRECTORY &entry =
        Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::set<std::string> imported;
    for (const auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + entry.VirtualAddress);
         d->Name; ++d) {
        std::string name = reinterpret_cast<const char *>(base + d->Name);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        imported.insert(name);
    }
    FreeLibrary(module);
    EXPECT_TRUE(imported.count("KERNEL32.DLL"));
    for (const std::string &name : imported) EXPECT_TRUE(allowed.count(name)) << name;
}

// FreeLibrary with work open runs the detach, which closes it all; the next
// load starts from empty tables.
TEST(DllTest, UnloadWithConnectionsAndCursorsOpenThenLoadAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LoadedLibrary library(TESSORIN_LIBRARY_PATH);
        ASSERT_TRUE(library.IsLoaded()) << library.Error();
        const auto connect = reinterpret_cast<decltype(&cAdoDBConnect)>(library.Symbol("cAdoDBConnect"));
        const auto first =
            reinterpret_cast<decltype(&cAdoDBFirstConnection)>(library.Symbol("cAdoDBFirstConnection"));
        const auto open = reinterpret_cast<decltype(&cAdoDBCursorOpen)>(library.Symbol("cAdoDBCursorOpen"));
        const auto fetch =
            reinterpret_cast<decltype(&cAdoDBCursorFetchRow)>(library.Symbol("cAdoDBCursorFetchRow"));
        ASSERT_TRUE(connect && first && open && fetch);
        EXPECT_EQ(first(), -1) << "a fresh load has no connection";
        const std::int32_t connection = connect(u"Provider=SQLite;Data Source=:memory:");
        ASSERT_GE(connection, 0);
        EXPECT_GE(connect(u"Provider=SQLite;Data Source=:memory:"), 0);
        const std::int32_t cursor = open(connection, u"select 1 union all select 2");
        ASSERT_GE(cursor, 0);
        EXPECT_TRUE(fetch(cursor));
        EXPECT_TRUE(library.Close());
        EXPECT_EQ(GetModuleHandleW(L"tessorin.dll"), nullptr) << "unloaded for real";
    }
}

}  // namespace
}  // namespace tessorin::testing
