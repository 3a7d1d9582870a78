// The library's main paths with every allocation they make failing in turn
// (see sweep.h): SQLite in memory and in a file, every value type; the fake
// provider's failures, whose capture and message texts allocate; the two
// lookups; the load itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc/sweep.h"
#include "core/lifecycle.h"
#include "support/config_home.h"
#include "support/library.h"

namespace tessorin::testing::alloc {
namespace {

// Every value type SQLite gives: integer, integer beyond 32 bits, real, text,
// date text in a DATE column, BOOLEAN, blob, the empty blob and NULL.
constexpr char16_t kCreateItems[] =
    u"create table items(id integer, big integer, price real, name text, born date, active boolean, "
    u"data blob, note text);"
    u"insert into items values(1, 9007199254740993, 2.5, 'Ёлка', '2015-03-07', 1, x'0102', null);"
    u"insert into items values(2, -5, -0.125, 'café', '2024-02-29 23:59:59', 0, x'', 'a note');";
constexpr char16_t kSelectItems[] =
    u"select id, big, price, name, born, active, data, note from items order by id";
// Runs several statements and leaves the file as it found it.
constexpr char16_t kChangeAndRollBack[] =
    u"begin; delete from items where id = 2; insert into items values(3, 0, 0, '', null, 0, null, null); "
    u"rollback";
// After a cursor has opened, "%f" writes a decimal comma.
// clang-format off
constexpr std::u16string_view kItems[] = {
    u"1", u"9007199254740993", u"2,500000", u"Ёлка", u"2015.03.07 00:00:00", u"1", u"Unknown type: 8209", u"",
    u"2", u"-5", u"-0,125000", u"café", u"2024.02.29 23:59:59", u"0", u"Unknown type: 8209", u"a note",
};
// clang-format on
constexpr Table kItemsTable{kItems, 2, 8};

// SQLite's number for a statement it refuses.
constexpr std::int32_t kSqliteError = 1;

constexpr char16_t kMemory[] = u"Provider=SQLite;Data Source=:memory:";

// The value types only another provider gives, through the fake.
// clang-format off
constexpr std::u16string_view kFakeItems[] = {
    u"-7", u"1,500000", u"12,345600", u"-123,450000", u"2014.12.27 18:00:00", u"Ёлка", u"1", u"",
    u"Unknown type: 8209",
    u"32767", u"-0,250000", u"0,000100", u"0,010000", u"1899.12.30 00:00:00", u"(null)", u"0", u"",
    u"Unknown type: 8209",
};
// clang-format on
constexpr Table kFakeTable{kFakeItems, 2, 9};
constexpr std::int32_t kLastExecuteError = 103;
constexpr std::int32_t kOpenError = 201;

const std::u16string_view kVersion = [] { return std::u16string_view(cAdoDBVersion()); }();

struct Scene {
    std::u16string file_connection;  // a SQLite file holding the items
    std::u16string ini_path;         // an INI file named by its full path
};

void RunSqlite(Host &h, const char16_t *connection_string, const char16_t *statements) {
    const std::int32_t c = h.Connect("connect", connection_string);
    if (c < 0) return;
    h.FirstConnection("first connection", c);
    if (h.Execute("execute", c, statements)) {
        // Refusals whose capture and message texts allocate too.
        h.ExecuteFails("execute refused", c, u"insert into missing values(1)", kSqliteError);
        h.OpenFails("open refused", c, u"select * from missing", kSqliteError);
        const std::int32_t cursor = h.Open("open", c, kSelectItems);
        if (cursor >= 0) {
            h.Walk("walk", cursor, kItemsTable);
            h.Rows("rows", cursor, kItemsTable.rows);
            h.Close("close", cursor);
        }
    }
    h.Disconnect("disconnect", c);
    h.FirstConnection("first connection after", -1);
    h.Version("version", kVersion);
}

void RunSqliteMemory(Host &h, const Scene &) {
    RunSqlite(h, kMemory, kCreateItems);
}

void RunSqliteFile(Host &h, const Scene &scene) {
    RunSqlite(h, scene.file_connection.c_str(), kChangeAndRollBack);
}

void PrepareFake(const Scene &) {
    FakeScript &script = Script();
    script.Fail("Connection.Execute",
                {platform::E_FAIL,
                 0,
                 {{101, u"First problem."}, {102, u"Second problem."}, {103, u"Third problem."}}});
    script.Fail("Connection.OpenRecordset",
                {platform::DB_E_ERRORSINCOMMAND, 1, {{201, u"No such column: colour."}}});
    script.rows = {
        {I2(-7), R4(1.5f), Cy(123456), Decimal(12345, 2, true), Date(42000.75), Text(u"Ёлка"), Bool(true),
         Null(), Bytes({1, 2})},
        {I2(32767), R4(-0.25f), Cy(1), Decimal(1, 2, false), Date(0), NullText(), Bool(false), Empty(),
         Bytes({})},
    };
}

void RunFake(Host &h, const Scene &) {
    const std::int32_t c = h.Connect("connect", u"Provider=SealedFake");
    if (c < 0) return;
    h.ExecuteFails("execute with three provider errors", c, u"update t set a = 1", kLastExecuteError);
    h.OpenFails("open with an error object", c, u"select colour from t", kOpenError);
    bool refused_by_provider = false;
    {
        Pause pause;
        refused_by_provider = Script().CallCount("Connection.OpenRecordset") == 1;
    }
    // An open that failed before it reached the provider leaves the refusal
    // scripted for the next one.
    if (!refused_by_provider) {
        h.Disconnect("disconnect", c);
        return;
    }
    const std::int32_t cursor = h.Open("open", c, u"select * from t");
    if (cursor >= 0) {
        h.Walk("walk", cursor, kFakeTable);
        h.Rows("rows", cursor, kFakeTable.rows);
        h.Close("close", cursor);
    }
    h.Disconnect("disconnect", c);
}

void RunLookups(Host &h, const Scene &scene) {
    h.ReadIni("INI in the configuration folder", u"app.ini", u"Main", u"Key", u"Value");
    h.ReadIni("INI by its path", scene.ini_path.c_str(), u"Другой", u"Имя", u"Ёлка");
    h.ReadIni("INI key missing", u"app.ini", u"Main", u"Missing", u"");
    h.ReadHkcu("settings value", u"Software\\Acme", u"Name", u"Value");
    h.ReadHkcu("settings default value", u"Software\\Acme", u"", u"Default");
    h.ReadHkcu("settings value missing", u"Software\\Acme", u"Missing", u"");
}

// A load whose lock cannot be had serves unlocked, as the probe after the run
// sees; the next run starts from a whole load again.
void PrepareLoad(const Scene &) {
    core::LibraryUnload();
}

void RunLoad(Host &h, const Scene &) {
    core::LibraryLoad();
    h.FirstConnection("first connection after the load", -1);
}

void LoadAgain() {
    core::LibraryUnload();
    core::LibraryLoad();
}

struct PathCase {
    const char *name;
    void (*prepare)(const Scene &);
    void (*run)(Host &, const Scene &);
    void (*restore)();
};

const PathCase kPaths[] = {
    {"SqliteMemory", nullptr, &RunSqliteMemory, nullptr},
    {"SqliteFile", nullptr, &RunSqliteFile, nullptr},
    {"FakeProviderErrors", &PrepareFake, &RunFake, nullptr},
    {"Lookups", nullptr, &RunLookups, nullptr},
    {"Load", &PrepareLoad, &RunLoad, &LoadAgain},
};

class MainPathsUnderInjection : public InjectionTest,
                                public ::testing::WithParamInterface<SweepCase<PathCase>> {
protected:
    void SetUp() override {
        InjectionTest::SetUp();
        home_.Write("app.ini", "[Main]\nKey=Value\n");
        home_.Write("HKCU.reg",
                    "Windows Registry Editor Version 5.00\r\n\r\n"
                    "[HKEY_CURRENT_USER\\Software\\Acme]\r\n@=\"Default\"\r\n\"Name\"=\"Value\"\r\n");
        scene_.ini_path = U16(home_.Write("elsewhere/other.ini", "[Другой]\nИмя=Ёлка\n"));
        scene_.file_connection = U16("Provider=SQLite;Data Source=" + dir_.File("items.db"));
        const std::int32_t c = cAdoDBConnect(scene_.file_connection.c_str());
        ASSERT_GE(c, 0);
        ASSERT_EQ(cAdoDBExecute(c, kCreateItems), 1) << Utf8(cGetAdoDBErrorDescription(c));
        cAdoDBDisconnect(c);
    }

    Scene scene_;
    TempDir dir_;
    lookups::fixtures::ConfigHome home_;
};

TEST_P(MainPathsUnderInjection, EveryAllocationFailingInTurn) {
    const PathCase *path = GetParam().item;
    MainPath sweep;
    sweep.name = path->name;
    sweep.run = [&](Host &h) { path->run(h, scene_); };
    sweep.restore = path->restore;
    if (path->prepare) sweep.prepare = [&] { path->prepare(scene_); };
    Sweep(sweep, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Paths, MainPathsUnderInjection, ::testing::ValuesIn(EveryMode<PathCase>([] {
                             std::vector<const PathCase *> paths;
                             for (const PathCase &p : kPaths) paths.push_back(&p);
                             return paths;
                         }())),
                         CaseName<PathCase>);

}  // namespace
}  // namespace tessorin::testing::alloc
