#include "platform/os/posix/files/reg_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/config_home.h"

namespace tessorin::platform::files {
namespace {

using namespace std::string_literals;
using lookups::fixtures::ConfigHome;
using lookups::fixtures::Utf16LeBytes;

constexpr std::size_t kCapacity = 510;

std::string Version5(const std::string &body) {
    return "Windows Registry Editor Version 5.00\r\n\r\n" + body;
}
std::string Version4(const std::string &body) {
    return "REGEDIT4\r\n\r\n" + body;
}

// What the registry holds for a text value: UTF-16LE and its zero.
std::string Sz(std::u16string_view text) {
    return Utf16LeBytes(text, false) + "\0\0"s;
}

std::string Bytes(const std::vector<std::uint8_t> &data) {
    return {data.begin(), data.end()};
}

const char kAcme[] = "[HKEY_CURRENT_USER\\Software\\Acme]\n";

struct RegCase {
    const char *name;
    std::string file;
    std::u16string subkey;
    std::u16string value;
    bool key_found;
    std::optional<std::string> bytes;  // nullopt: no such value
};

std::vector<RegCase> RegCases() {
    const std::string acme = kAcme;
    return {
        {"text value", Version5(acme + "\"Name\"=\"Value\"\n"), u"Software\\Acme", u"Name", true,
         Sz(u"Value")},
        {"the short hive name", Version5("[HKCU\\Software\\Acme]\n\"Name\"=\"1\"\n"), u"Software\\Acme",
         u"Name", true, Sz(u"1")},
        {"names match without case", Version5(acme + "\"Name\"=\"1\"\n"), u"SOFTWARE\\acme", u"nAME", true,
         Sz(u"1")},
        {"a redundant trailing backslash", Version5(acme + "\"Name\"=\"1\"\n"), u"Software\\Acme\\", u"Name",
         true, Sz(u"1")},
        {"escapes in name and text", Version5(acme + R"("Dir \"A\""="C:\\Temp\\")" + "\n"), u"Software\\Acme",
         u"Dir \"A\"", true, Sz(u"C:\\Temp\\")},
        {"a lone backslash is taken as written", Version5(acme + R"("P"="C:\Temp")" + "\n"),
         u"Software\\Acme", u"P", true, Sz(u"C:\\Temp")},
        {"the default value", Version5(acme + "\"Name\"=\"1\"\n@=\"Default\"\n"), u"Software\\Acme", u"",
         true, Sz(u"Default")},
        {"no default value", Version5(acme + "\"Name\"=\"1\"\n"), u"Software\\Acme", u"", true, std::nullopt},
        {"dword", Version5(acme + "\"N\"=dword:0000abcd\n"), u"Software\\Acme", u"N", true, "\xcd\xab\0\0"s},
        {"dword with nine digits", Version5(acme + "\"N\"=dword:123456789\n"), u"Software\\Acme", u"N", true,
         std::nullopt},
        {"binary", Version5(acme + "\"B\"=hex:01,ff,7F\n"), u"Software\\Acme", u"B", true, "\x01\xff\x7f"s},
        {"empty binary", Version5(acme + "\"B\"=hex:\n"), u"Software\\Acme", u"B", true, ""},
        {"qword", Version5(acme + "\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"), u"Software\\Acme", u"Q", true,
         "\x01\x02\x03\x04\x05\x06\x07\x08"s},
        {"hex(1) without its zero", Version5(acme + "\"S\"=hex(1):41,00,42,00\n"), u"Software\\Acme", u"S",
         true, "A\0B\0"s},
        {"multi-string", Version5(acme + "\"M\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"), u"Software\\Acme",
         u"M", true, "a\0\0\0b\0\0\0\0\0"s},
        {"continued hex data", Version5(acme + "\"B\"=hex:01,02,\\\r\n  03,04,\\\n\t05\r\n\"C\"=\"x\"\n"),
         u"Software\\Acme", u"B", true, "\x01\x02\x03\x04\x05"s},
        {"the value after continued data", Version5(acme + "\"B\"=hex:01,02,\\\r\n  03,04\r\n\"C\"=\"x\"\n"),
         u"Software\\Acme", u"C", true, Sz(u"x")},
        {"malformed hex", Version5(acme + "\"B\"=hex:01,zz\n"), u"Software\\Acme", u"B", true, std::nullopt},
        {"a malformed line keeps the earlier value",
         Version5(acme + "\"N\"=\"1\"\n\"N\"=hex:0g\n\"N\"=\"2\"x\n"), u"Software\\Acme", u"N", true,
         Sz(u"1")},
        {"a later definition replaces", Version5(acme + "\"N\"=\"1\"\n\"n\"=dword:00000002\n"),
         u"Software\\Acme", u"N", true, "\x02\0\0\0"s},
        {"a later header of the key adds to it",
         Version5(acme + "\"A\"=\"1\"\n[HKCU\\Software\\Other]\n\"B\"=\"x\"\n" + acme + "\"B\"=\"2\"\n"),
         u"Software\\Acme", u"A", true, Sz(u"1")},
        {"values of another key stay there",
         Version5(acme + "\"A\"=\"1\"\n[HKCU\\Software\\Other]\n\"A\"=\"x\"\n"), u"Software\\Acme", u"A",
         true, Sz(u"1")},
        {"a deleted value", Version5(acme + "\"N\"=\"1\"\n\"N\"=-\n"), u"Software\\Acme", u"N", true,
         std::nullopt},
        {"a value defined again after deletion", Version5(acme + "\"N\"=\"1\"\n\"N\"=-\n\"N\"=\"3\"\n"),
         u"Software\\Acme", u"N", true, Sz(u"3")},
        {"a deleted key", Version5(acme + "\"N\"=\"1\"\n[-HKEY_CURRENT_USER\\Software\\Acme]\n"),
         u"Software\\Acme", u"N", false, std::nullopt},
        {"deleting a parent deletes the key",
         Version5("[HKCU\\Software\\Acme\\Sub]\n\"N\"=\"1\"\n[-HKCU\\Software\\Acme]\n"),
         u"Software\\Acme\\Sub", u"N", false, std::nullopt},
        {"deleting a child keeps the key", Version5(acme + "\"N\"=\"1\"\n[-HKCU\\Software\\Acme\\Sub]\n"),
         u"Software\\Acme", u"N", true, Sz(u"1")},
        {"deleting a longer name keeps the key", Version5(acme + "\"N\"=\"1\"\n[-HKCU\\Software\\AcmeX]\n"),
         u"Software\\Acme", u"N", true, Sz(u"1")},
        {"a key created again has lost its values",
         Version5(acme + "\"N\"=\"1\"\n[-HKCU\\Software\\Acme]\n" + acme), u"Software\\Acme", u"N", true,
         std::nullopt},
        {"a key created again as a parent",
         Version5(acme + "\"N\"=\"1\"\n[-HKCU\\Software\\Acme]\n[HKCU\\Software\\Acme\\Sub]\n"),
         u"Software\\Acme", u"N", true, std::nullopt},
        {"values after a deletion header belong to no key",
         Version5(acme + "[-HKCU\\Software\\Other]\n\"N\"=\"1\"\n"), u"Software\\Acme", u"N", true,
         std::nullopt},
        {"a key without values", Version5(acme), u"Software\\Acme", u"N", true, std::nullopt},
        {"parents exist", Version5("[HKCU\\Software\\Acme\\Sub\\Leaf]\n"), u"Software\\Acme", u"N", true,
         std::nullopt},
        {"children do not", Version5(acme), u"Software\\Acme\\Sub", u"N", false, std::nullopt},
        {"a missing key", Version5(acme + "\"N\"=\"1\"\n"), u"Software\\Other", u"N", false, std::nullopt},
        {"other hives are ignored", Version5("[HKEY_LOCAL_MACHINE\\Software\\Acme]\n\"N\"=\"1\"\n"),
         u"Software\\Acme", u"N", false, std::nullopt},
        {"values of another hive do not land in the key",
         Version5(acme + "[HKEY_LOCAL_MACHINE\\Software\\Acme]\n\"N\"=\"1\"\n"), u"Software\\Acme", u"N",
         true, std::nullopt},
        {"the hive itself", Version5("[HKEY_CURRENT_USER]\n\"N\"=\"1\"\n"), u"", u"N", true, Sz(u"1")},
        {"comments and junk are skipped",
         Version5(acme + ";\"N\"=\"0\"\ngarbage\n\"N\"\n\"N\"=\"unterminated\n\"N\"=\"2\"\n"),
         u"Software\\Acme", u"N", true, Sz(u"2")},
        {"a header without ']' owns no values", Version5(acme + "[HKCU\\Software\\Acme\n\"N\"=\"1\"\n"),
         u"Software\\Acme", u"N", true, std::nullopt},
        {"254 characters and the zero", Version5(acme + "\"S\"=\"" + std::string(254, 'x') + "\"\n"),
         u"Software\\Acme", u"S", true, Sz(std::u16string(254, u'x'))},
        {"UTF-8 text", Version5(acme + "\"S\"=\"Привет\"\n"), u"Software\\Acme", u"S", true, Sz(u"Привет")},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + Version5(acme + "\"S\"=\"1\"\n"), u"Software\\Acme", u"S",
         true, Sz(u"1")},
        {"UTF-16LE",
         Utf16LeBytes(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ключ]\r\n"
                      u"\"Имя\"=\"Значение\"\r\n"),
         u"Software\\КЛЮЧ", u"имя", true, Sz(u"Значение")},
        {"REGEDIT4 text", Version4(acme + "\"S\"=\"abc\"\n"), u"Software\\Acme", u"S", true, Sz(u"abc")},
        {"REGEDIT4 Latin-1 text", Version4(acme + "\"S\"=\"caf\xE9\"\n"), u"Software\\Acme", u"S", true,
         Sz(u"café")},
        {"REGEDIT4 hex(1) is widened", Version4(acme + "\"S\"=hex(1):41,42,00\n"), u"Software\\Acme", u"S",
         true, "A\0B\0\0\0"s},
        {"REGEDIT4 hex(2) with a Latin-1 byte", Version4(acme + "\"S\"=hex(2):63,61,66,e9,00\n"),
         u"Software\\Acme", u"S", true, "c\0a\0f\0\xe9\0\0\0"s},
        {"REGEDIT4 hex(7) is widened", Version4(acme + "\"M\"=hex(7):61,00,62,\\\n  00,00\n"),
         u"Software\\Acme", u"M", true, "a\0\0\0b\0\0\0\0\0"s},
        {"REGEDIT4 binary is not widened", Version4(acme + "\"B\"=hex:41,42\n"), u"Software\\Acme", u"B",
         true, "AB"s},
        {"an unknown header", "Windows Registry Editor Version 4.00\n" + acme + "\"N\"=\"1\"\n",
         u"Software\\Acme", u"N", false, std::nullopt},
        {"the header not on the first line", "\n" + Version5(acme), u"Software\\Acme", u"N", false,
         std::nullopt},
        {"UTF-16LE without its byte-order mark", Utf16LeBytes(u"REGEDIT4\r\n", false), u"", u"N", false,
         std::nullopt},
        {"an empty file", "", u"", u"N", false, std::nullopt},
    };
}

TEST(RegFileTest, ImportsTheFileAsTheRegistryWould) {
    ConfigHome home;
    for (const RegCase &c : RegCases()) {
        SCOPED_TRACE(c.name);
        const RegQuery query = QueryRegValue(home.Write("HKCU.reg", c.file), c.subkey, c.value, kCapacity);
        EXPECT_EQ(query.keyFound, c.key_found);
        EXPECT_EQ(query.valueFound, c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(Bytes(query.data), *c.bytes);
            EXPECT_EQ(query.size, c.bytes->size());
        }
    }
}

struct LargeCase {
    const char *name;
    std::string file;
};

TEST(RegFileTest, ValuesPastTheCapacityShowTheirExcess) {
    std::string narrow;
    for (int i = 0; i < 300; ++i) narrow += "41,";
    const LargeCase cases[] = {
        {"text", Version5(std::string(kAcme) + "\"V\"=\"" + std::string(300, 'x') + "\"\n")},
        {"binary", Version5(std::string(kAcme) + "\"V\"=hex:" + narrow + "41," + narrow + "00\n")},
        {"a narrow string widened past it", Version4(std::string(kAcme) + "\"V\"=hex(1):" + narrow + "00\n")},
    };
    ConfigHome home;
    for (const LargeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const RegQuery query =
            QueryRegValue(home.Write("HKCU.reg", c.file), u"Software\\Acme", u"V", kCapacity);
        EXPECT_TRUE(query.valueFound);
        EXPECT_GT(query.size, kCapacity);
        EXPECT_LE(query.data.size(), kCapacity);
    }
}

TEST(RegFileTest, AStoreThatCannotBeReadHoldsNoKey) {
    ConfigHome home;
    std::filesystem::create_directories(home.ConfigDir() / "HKCU.reg");
    const std::string paths[] = {(home.ConfigDir() / "HKCU.reg").string(),
                                 (home.ConfigDir() / "none.reg").string(), ""};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(QueryRegValue(path, u"", u"", kCapacity).keyFound);
    }
}

}  // namespace
}  // namespace tessorin::platform::files
