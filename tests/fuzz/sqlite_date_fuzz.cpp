// Text in a DATE column is whatever was stored there. Input: the text as UTF-8.
#include <sqlite3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "platform/com/variant.h"
#include "platform/providers/sqlite/values.h"

using tessorin::fuzz::Fail;
namespace platform = tessorin::platform;

namespace {

sqlite3_stmt *Statement() {
    static sqlite3_stmt *statement = [] {
        sqlite3 *db = nullptr;
        sqlite3_stmt *s = nullptr;
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) __builtin_trap();
        if (sqlite3_prepare_v2(db, "SELECT ?", -1, &s, nullptr) != SQLITE_OK) __builtin_trap();
        return s;
    }();
    return statement;
}

bool InRange(const platform::SYSTEMTIME &t) {
    return t.wYear >= 100 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= 31 && t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 && t.wDayOfWeek <= 6 &&
           t.wMilliseconds == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    sqlite3_stmt *statement = Statement();
    sqlite3_reset(statement);
    sqlite3_bind_text(statement, 1, reinterpret_cast<const char *>(data), static_cast<int>(size),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(statement) != SQLITE_ROW) __builtin_trap();
    platform::ScopedVariant value;
    if (platform::sqlite::ReadColumn(statement, 0, platform::sqlite::ColumnKind::DateTime, value.Ptr()) != 0)
        return 0;
    if (value.Get().vt == platform::VT_BSTR) return 0;
    if (value.Get().vt != platform::VT_DATE) Fail("text read as neither text nor date");
    const double date = value.Get().date;
    if (!std::isfinite(date)) Fail("a date that is no number");
    platform::SYSTEMTIME t{};
    if (!platform::VariantTimeToSystemTime(date, &t)) Fail("a date read from text cannot be split again");
    if (!InRange(t)) Fail("a field out of range");
    // The fields written come back, unless the fraction of a second rounded up.
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (size >= 10 && text[4] == '-' && text.find('.') == std::string_view::npos) {
        const int year =
            (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
        const int month = (text[5] - '0') * 10 + (text[6] - '0');
        const int day = (text[8] - '0') * 10 + (text[9] - '0');
        if (t.wYear != year || t.wMonth != month || t.wDay != day) Fail("the date moved");
    }
    return 0;
}
