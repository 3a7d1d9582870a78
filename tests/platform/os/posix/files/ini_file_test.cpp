#include "platform/os/posix/files/ini_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/config_home.h"

namespace tessorin::platform::files {
namespace {

using namespace std::string_literals;
using lookups::fixtures::ConfigHome;
using lookups::fixtures::Utf16LeBytes;

constexpr std::size_t kMaxUnits = 254;

struct IniCase {
    const char *name;
    std::string content;
    std::u16string section;
    std::u16string key;
    std::optional<std::u16string> expected;
};

std::string CommentPaddedTo(std::size_t value_offset) {
    // "[Main]\n" + ";" + padding + "\n" + "Key=" puts the value at 13 + padding.
    return "[Main]\n;" + std::string(value_offset - 13, '-') + "\nKey=";
}

std::vector<IniCase> IniCases() {
    const std::u16string cut(kMaxUnits, u'x');
    return {
        {"plain value", "[Main]\nKey=Value\n", u"Main", u"Key", u"Value"},
        {"section missing", "[Other]\nKey=Value\n", u"Main", u"Key", std::nullopt},
        {"key missing", "[Main]\nOther=1\n", u"Main", u"Key", std::nullopt},
        {"key only in another section", "[Other]\nKey=1\n[Main]\nX=2\n", u"Main", u"Key", std::nullopt},
        {"a later section of the same name is not merged", "[Main]\nA=1\n[Other]\nKey=0\n[Main]\nKey=2\n",
         u"Main", u"Key", std::nullopt},
        {"the first key wins", "[Main]\nKey=1\nkey=2\n", u"Main", u"Key", u"1"},
        {"names match without case", "[mAIN]\nkEY=v\n", u"Main", u"KEY", u"v"},
        {"Cyrillic names match without case", "[Настройки]\nПуть=x\n", u"НАСТРОЙКИ", u"путь", u"x"},
        {"blanks around names and values", " \t[ \tMain\t ] \n \t Key \t=\t value with  blanks \t\n", u"Main",
         u"Key", u"value with  blanks"},
        {"blanks around the requested names", "[Main]\nKey=1\n", u" Main\t", u"\tKey ", u"1"},
        {"blanks inside a name count", "[Main]\nmy key=1\nmykey=2\n", u"Main", u"mykey", u"2"},
        {"double quotes come off and keep blanks", "[Main]\nKey = \"  a b  \" \n", u"Main", u"Key",
         u"  a b  "},
        {"single quotes come off", "[Main]\nKey='x'\n", u"Main", u"Key", u"x"},
        {"unmatched quotes stay", "[Main]\nKey=\"x'\n", u"Main", u"Key", u"\"x'"},
        {"a lone quote stays", "[Main]\nKey=\"\n", u"Main", u"Key", u"\""},
        {"a quote inside stays", "[Main]\nKey=\"a\"b\"\n", u"Main", u"Key", u"a\"b"},
        {"an empty value is found", "[Main]\nKey=\n", u"Main", u"Key", u""},
        {"empty quotes give an empty value", "[Main]\nKey=''\n", u"Main", u"Key", u""},
        {"comment lines are skipped", "[Main]\n;Key=1\n  #Key=2\n\tKey=3\n", u"Main", u"Key", u"3"},
        {"a commented header opens no section", "[Other]\n;[Main]\nKey=1\n", u"Main", u"Key", std::nullopt},
        {"a semicolon after the value belongs to it", "[Main]\nKey=a ; b\n", u"Main", u"Key", u"a ; b"},
        {"the line splits at its first '='", "[Main]\nKey = a=b\n", u"Main", u"Key", u"a=b"},
        {"a line without '=' is ignored", "[Main]\nKey\nKey=1\n", u"Main", u"Key", u"1"},
        {"lines before the first section belong to none", "Key=1\n[Main]\n", u"Main", u"Key", std::nullopt},
        {"a header without ']' is ignored", "[Main]\n[Other\nKey=1\n", u"Main", u"Key", u"1"},
        {"text after the header's ']' is ignored", "[Main] ; the main part\nKey=1\n", u"Main", u"Key", u"1"},
        {"empty names never match", "[]\n=1\n", u"", u"", std::nullopt},
        {"CRLF line ends", "[Main]\r\nA=0\r\nKey=1\r\n", u"Main", u"Key", u"1"},
        {"CR line ends", "[Main]\rA=0\rKey=1\r", u"Main", u"Key", u"1"},
        {"the last line without a line end", "[Main]\nKey=1", u"Main", u"Key", u"1"},
        {"a NUL byte in an earlier line", "[Main]\nK\0ey=1\nKey=2\n"s, u"Main", u"Key", u"2"},
        {"a NUL byte inside the value is kept", "[Main]\nKey=a\0b\n"s, u"Main", u"Key", u"a\0b"s},
        {"invalid UTF-8 reads as U+FFFD", "[Main]\nKey=caf\xE9!\n", u"Main", u"Key", u"caf\uFFFD!"},
        {"invalid UTF-8 in another line is harmless", "[Main]\n\xC0\xFF=1\nKey=2\n", u"Main", u"Key", u"2"},
        {"a sequence cut by the end of the file", "[Main]\nKey=a\xE2\x82", u"Main", u"Key", u"a\uFFFD"},
        {"UTF-8 text", "[Main]\nKey=Grüße 😀\n", u"Main", u"Key", u"Grüße 😀"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF[Main]\nKey=1\n", u"Main", u"Key", u"1"},
        {"UTF-16LE with its byte-order mark", Utf16LeBytes(u"[Раздел]\r\nКлюч = значение 😀\r\n"), u"раздел",
         u"ключ", u"значение 😀"},
        {"a 300-unit value gives its first 254", "[Main]\nKey=" + std::string(300, 'x') + "\n", u"Main",
         u"Key", cut},
        {"quotes come off before the cut", "[Main]\nKey=\"" + std::string(300, 'x') + "\"\n", u"Main", u"Key",
         cut},
        {"254 units inside quotes come whole", "[Main]\nKey='" + std::string(254, 'x') + "'\n", u"Main",
         u"Key", cut},
        {"a line of megabytes before the key", "[Main]\nJunk=" + std::string(1 << 20, 'j') + "\nKey=1\n",
         u"Main", u"Key", u"1"},
        {"a value line of megabytes", "[Main]\nKey=\"" + std::string(1 << 20, 'x') + "\"\n", u"Main", u"Key",
         cut},
        {"a header of megabytes", "[" + std::string(1 << 20, 'M') + "]\nKey=0\n[Main]\nKey=2\n", u"Main",
         u"Key", u"2"},
        // Reads come in 64 KiB: the first ends 101 bytes into the value, inside a two-byte character.
        {"a character split between reads",
         CommentPaddedTo(65536 - 101) +
             [] {
                 std::string value;
                 for (int i = 0; i < 300; ++i) value += "ж";
                 return value;
             }(),
         u"Main", u"Key", std::u16string(kMaxUnits, u'ж')},
    };
}

TEST(IniFileTest, FindsValuesByTheReaderRules) {
    ConfigHome home;
    for (const IniCase &c : IniCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = home.Write("case.ini", c.content);
        EXPECT_EQ(FindIniValue(path, c.section, c.key, kMaxUnits), c.expected);
    }
}

struct UnreadableCase {
    const char *name;
    std::function<std::string(const ConfigHome &)> make_path;
};

TEST(IniFileTest, WhatCannotBeReadIsAMiss) {
    int writer = -1;
    const UnreadableCase cases[] = {
        {"missing file", [](const ConfigHome &home) { return (home.ConfigDir() / "none.ini").string(); }},
        {"empty path", [](const ConfigHome &) { return std::string(); }},
        {"empty file", [](const ConfigHome &home) { return home.Write("empty.ini", ""); }},
        {"a directory", [](const ConfigHome &home) { return home.ConfigDir().string(); }},
        // Only regular files are read: a pipe or a device could feed the reader forever.
        {"a FIFO with a writer",
         [&writer](const ConfigHome &home) {
             const std::string path = (home.ConfigDir() / "fifo.ini").string();
             EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
             writer = open(path.c_str(), O_RDWR);
             const std::string_view content = "[Main]\nKey=1\n";
             EXPECT_EQ(write(writer, content.data(), content.size()), static_cast<ssize_t>(content.size()));
             return path;
         }},
    };
    for (const UnreadableCase &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigHome home;
        EXPECT_EQ(FindIniValue(c.make_path(home), u"Main", u"Key", kMaxUnits), std::nullopt);
        if (writer >= 0) close(std::exchange(writer, -1));
    }
}

TEST(IniFileTest, AFileWithoutReadAccessIsAMiss) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    ConfigHome home;
    const std::string path = home.Write("locked.ini", "[Main]\nKey=1\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(FindIniValue(path, u"Main", u"Key", kMaxUnits), std::nullopt);
}

struct PathCase {
    const char *name;
    const char *xdg_config_home;  // null: unset
    std::u16string file;
    std::string expected;  // "<root>" stands for the test's folder
};

TEST(IniPathTest, BareNamesLiveInTheConfigurationFolder) {
    const PathCase cases[] = {
        {"XDG_CONFIG_HOME absolute", "<root>/xdg", u"app.ini", "<root>/xdg/tessorin/app.ini"},
        {"XDG_CONFIG_HOME unset", nullptr, u"app.ini", "<root>/home/.config/tessorin/app.ini"},
        {"XDG_CONFIG_HOME empty", "", u"app.ini", "<root>/home/.config/tessorin/app.ini"},
        {"XDG_CONFIG_HOME relative", "xdg", u"app.ini", "<root>/home/.config/tessorin/app.ini"},
        {"a relative path with '/'", "<root>/xdg", u"conf/app.ini", "conf/app.ini"},
        {"an absolute path", "<root>/xdg", u"/etc/app.ini", "/etc/app.ini"},
        {"a path of its own folder", "<root>/xdg", u"./app.ini", "./app.ini"},
        {"no name", "<root>/xdg", u"", ""},
    };
    ConfigHome home;
    auto expand = [&](std::string text) {
        if (text.starts_with("<root>")) text.replace(0, 6, home.Root().string());
        return text;
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg_config_home == nullptr) {
            unsetenv("XDG_CONFIG_HOME");
        } else {
            setenv("XDG_CONFIG_HOME", expand(c.xdg_config_home).c_str(), 1);
        }
        EXPECT_EQ(IniPath(c.file), expand(c.expected));
    }
}

}  // namespace
}  // namespace tessorin::platform::files
