#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/state.h"
#include "support/config_home.h"
#include "support/library.h"
#include "support/test_platform.h"
#include "tessorin.h"

namespace tessorin::lookups {
namespace {

using namespace std::string_literals;
using fixtures::ConfigHome;

std::u16string_view Text(const TsrChar *text) {
    return text;
}

const char kStore[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Acme]\r\n"
    "@=\"Default\"\r\n"
    "\"Name\"=\"Value\"\r\n"
    "\"Bare\"=hex(1):41,00,42,00\r\n"
    "\"Odd\"=hex:41,00,42\r\n"
    "\"Number\"=dword:00000041\r\n"
    "\"Empty\"=hex:\r\n"
    "\"Wrapped\"=hex(1):48,00,\\\r\n"
    "  69,00,00,00\r\n"
    "\"Gone\"=\"x\"\r\n"
    "\"Gone\"=-\r\n"
    "[HKEY_CURRENT_USER\\Software\\Old]\r\n"
    "\"Name\"=\"x\"\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Old]\r\n";

class LookupExportsTest : public testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        home_.Write("app.ini", "[Main]\nKey=Value\nLong=" + std::string(300, 'x') + "\n");
        home_.Write("dirty.ini", "[D]\nK=" + std::string(254, 'z') + "\n");
        // U+1F600 is one pair of units; the buffer takes 254.
        home_.Write("pairs.ini", "[P]\nAcross=" + std::string(253, 'x') +
                                     "\U0001F600tail\nInside=" + std::string(252, 'x') +
                                     "\U0001F600tail\nQuoted='" + std::string(253, 'x') + "\U0001F600'\n");
        home_.Write("lone.ini", fixtures::Utf16LeBytes(u"[P]\nLone=" + std::u16string(253, u'x') +
                                                       char16_t(0xD83D) + u"tail\n"));
        home_.Write("HKCU.reg", std::string(kStore) + "[HKEY_CURRENT_USER\\Software\\Acme]\r\n\"Full\"=\"" +
                                    std::string(254, 'f') + "\"\r\n\"Over\"=\"" + std::string(255, 'o') +
                                    "\"\r\n");
    }

    static const TsrChar *Buffer() { return core::State().lookupBuffer; }

    // Fills the buffer, so a lookup that neither empties nor terminates it shows.
    void Dirty() { ASSERT_EQ(Text(ReadIni(home_.Path("dirty.ini").c_str(), u"D", u"K")).size(), 254u); }

    ConfigHome home_;
};

struct IniCall {
    const char *name;
    const TsrChar *file;
    const TsrChar *section;
    const TsrChar *key;
    std::u16string expected;
    // A rule of the Linux stand-in: a file without a byte-order mark is UTF-8,
    // and a cut never splits a surrogate pair. Windows reads such a file in
    // the ANSI code page and cuts where the size says.
    bool standInOnly = false;
};

TEST_F(LookupExportsTest, ReadIniAnswersInTheBuffer) {
    const std::u16string app = home_.Path("app.ini");
    const std::u16string pairs = home_.Path("pairs.ini");
    const std::u16string lone = home_.Path("lone.ini");
    const std::u16string none = home_.Path("none.ini");
    const std::u16string folder = home_.ConfigDir().u16string();
    const IniCall calls[] = {
        {"a value", app.c_str(), u"Main", u"Key", u"Value"},
        {"300 units cut to 254", app.c_str(), u"Main", u"Long", std::u16string(254, u'x')},
        {"a pair across the cut goes", pairs.c_str(), u"P", u"Across", std::u16string(253, u'x'), true},
        {"a pair ending at the cut stays", pairs.c_str(), u"P", u"Inside",
         std::u16string(252, u'x') + u"\U0001F600", true},
        {"a pair across the cut inside quotes", pairs.c_str(), u"P", u"Quoted", std::u16string(253, u'x'),
         true},
        {"the file's own lone high surrogate at the cut", lone.c_str(), u"P", u"Lone",
         std::u16string(253, u'x') + char16_t(0xD83D)},
        {"file missing", none.c_str(), u"Main", u"Key", u""},
        {"section missing", app.c_str(), u"Other", u"Key", u""},
        {"key missing", app.c_str(), u"Main", u"Other", u""},
        {"a directory as file", folder.c_str(), u"Main", u"Key", u""},
        {"null file", nullptr, u"Main", u"Key", u""},
        {"null section", app.c_str(), nullptr, u"Key", u""},
        {"null key", app.c_str(), u"Main", nullptr, u""},
    };
    for (const IniCall &call : calls) {
        if (call.standInOnly && testing::kWindows) continue;
        SCOPED_TRACE(call.name);
        Dirty();
        const TsrChar *result = ReadIni(call.file, call.section, call.key);
        EXPECT_EQ(result, Buffer());
        EXPECT_EQ(Text(result), call.expected);
    }
}

// Restores the working directory a test changed.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path &path) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

TEST_F(LookupExportsTest, ReadIniOpensPathsAsGivenAndBareNamesInTheConfigurationFolder) {
    TESSORIN_POSIX_ONLY("Windows looks for a bare name in the Windows folder");
    const std::filesystem::path outside = home_.Root() / "outside";
    std::filesystem::create_directories(outside / "sub");
    home_.Write(outside / "app.ini", "[Main]\nKey=outside\n");
    home_.Write(outside / "only.ini", "[Main]\nKey=only outside\n");
    home_.Write(outside / "sub" / "app.ini", "[Main]\nKey=relative\n");
    home_.Write("sub/app.ini", "[Main]\nKey=config sub\n");
    const WorkingDirectory cwd(outside);
    const std::u16string absolute = testing::U16((outside / "app.ini").string());

    const IniCall calls[] = {
        {"a bare name", u"app.ini", u"Main", u"Key", u"Value"},
        {"an absolute path", absolute.c_str(), u"Main", u"Key", u"outside"},
        {"a relative path", u"sub/app.ini", u"Main", u"Key", u"relative"},
        {"a bare name only in the working directory", u"only.ini", u"Main", u"Key", u""},
    };
    for (const IniCall &call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(Text(ReadIni(call.file, call.section, call.key)), call.expected);
    }
}

struct RegCall {
    const char *name;
    const TsrChar *subkey;
    const TsrChar *value;
    std::u16string expected;
    bool in_buffer;  // false: the constant empty text
};

TEST_F(LookupExportsTest, ReadHKCUStringCopiesTheStoredBytes) {
    TESSORIN_POSIX_ONLY("the .reg store stands in for the registry");
    const RegCall calls[] = {
        {"254 characters and the zero", u"Software\\Acme", u"Full", std::u16string(254, u'f'), true},
        {"a string stored without its zero", u"Software\\Acme", u"Bare", u"AB", true},
        {"an odd byte count drops its last byte", u"Software\\Acme", u"Odd", u"A", true},
        {"the dword 65", u"Software\\Acme", u"Number", u"A", true},
        {"no bytes at all", u"Software\\Acme", u"Empty", u"", true},
        {"continued lines", u"Software\\Acme", u"Wrapped", u"Hi", true},
        {"the default value", u"Software\\Acme", u"", u"Default", true},
        {"names without case", u"software\\ACME\\", u"name", u"Value", true},
        {"over 510 bytes", u"Software\\Acme", u"Over", u"", true},
        {"a value missing", u"Software\\Acme", u"None", u"", true},
        {"a deleted value", u"Software\\Acme", u"Gone", u"", true},
        {"null name", u"Software\\Acme", nullptr, u"", true},
        {"a key missing", u"Software\\None", u"Name", u"", false},
        {"a deleted key", u"Software\\Old", u"Name", u"", false},
        {"null subkey", nullptr, u"Name", u"", false},
    };
    for (const RegCall &call : calls) {
        SCOPED_TRACE(call.name);
        Dirty();
        const TsrChar *result = ReadHKCUString(call.subkey, call.value);
        EXPECT_EQ(result == Buffer(), call.in_buffer);
        EXPECT_EQ(Text(result), call.expected);
        if (!call.in_buffer) {
            EXPECT_EQ(Buffer()[0], 0);
        }
    }
}

TEST_F(LookupExportsTest, ReadHKCUStringWidensNarrowStringsOfRegedit4) {
    TESSORIN_POSIX_ONLY("the .reg store stands in for the registry");
    home_.Write("HKCU.reg",
                "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Acme]\r\n\"Text\"=\"caf\xE9\"\r\n"
                "\"Narrow\"=hex(1):41,42,00\r\n\"Path\"=hex(2):25,54,4d,50,25\r\n");
    const RegCall calls[] = {
        {"text", u"Software\\Acme", u"Text", u"café", true},
        {"hex(1)", u"Software\\Acme", u"Narrow", u"AB", true},
        {"hex(2) without its zero", u"Software\\Acme", u"Path", u"%TMP%", true},
    };
    for (const RegCall &call : calls) {
        SCOPED_TRACE(call.name);
        Dirty();
        EXPECT_EQ(Text(ReadHKCUString(call.subkey, call.value)), call.expected);
    }
}

TEST_F(LookupExportsTest, ReadHKCUStringReadsTheStoreAfreshEachCall) {
    TESSORIN_POSIX_ONLY("the .reg store stands in for the registry");
    EXPECT_EQ(Text(ReadHKCUString(u"Software\\Acme", u"Name")), u"Value");
    home_.Write("HKCU.reg",
                "Windows Registry Editor Version 5.00\n[HKCU\\Software\\Acme]\n\"Name\"=\"New\"\n");
    EXPECT_EQ(Text(ReadHKCUString(u"Software\\Acme", u"Name")), u"New");
    std::filesystem::remove(home_.ConfigDir() / "HKCU.reg");
    EXPECT_NE(ReadHKCUString(u"Software\\Acme", u"Name"), Buffer());
}

TEST_F(LookupExportsTest, BothLookupsShareOneBuffer) {
    TESSORIN_POSIX_ONLY("the .reg store stands in for the registry");
    const TsrChar *ini = ReadIni(home_.Path("app.ini").c_str(), u"Main", u"Key");
    ASSERT_EQ(Text(ini), u"Value");
    const TsrChar *reg = ReadHKCUString(u"Software\\Acme", u"Number");
    EXPECT_EQ(reg, ini);
    EXPECT_EQ(Text(ini), u"A");
}

TEST_F(LookupExportsTest, AMissingKeyAnswersApartFromTheBufferYetEmptiesIt) {
    TESSORIN_POSIX_ONLY("the .reg store stands in for the registry");
    const TsrChar *ini = ReadIni(home_.Path("app.ini").c_str(), u"Main", u"Key");
    ASSERT_EQ(Text(ini), u"Value");
    const TsrChar *reg = ReadHKCUString(u"Software\\None", u"Name");
    EXPECT_NE(reg, ini);
    EXPECT_EQ(Text(reg), u"");
    EXPECT_EQ(Text(ini), u"");
}

}  // namespace
}  // namespace tessorin::lookups
