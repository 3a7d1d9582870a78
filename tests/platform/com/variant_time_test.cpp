// Every day of the calendar the dates can hold, split and built again, against
// the standard library's own civil calendar.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/com/variant.h"

namespace tessorin::platform {
namespace {

using namespace std::chrono;

TEST(VariantTimeTest, EveryDayFromYear100To9999SplitsAsTheCivilCalendarHasIt) {
    const sys_days epoch = year{1899} / December / 30;
    const sys_days first = year{100} / January / 1;
    const sys_days last = year{9999} / December / 31;
    for (sys_days day = first; day <= last; day += days{1}) {
        const year_month_day civil{day};
        // 18:00; before the epoch the time of day still counts forward, so the day goes down by it.
        const auto n = static_cast<double>((day - epoch).count());
        const double date = n >= 0 ? n + 0.75 : n - 0.75;
        SYSTEMTIME t{};
        ASSERT_EQ(VariantTimeToSystemTime(date, &t), 1) << date;
        ASSERT_EQ(t.wYear, static_cast<int>(civil.year())) << date;
        ASSERT_EQ(t.wMonth, static_cast<unsigned>(civil.month())) << date;
        ASSERT_EQ(t.wDay, static_cast<unsigned>(civil.day())) << date;
        ASSERT_EQ(t.wDayOfWeek, weekday{day}.c_encoding()) << date;
        ASSERT_EQ(t.wHour, 18) << date;
        double back = 0;
        ASSERT_EQ(SystemTimeToVariantTime(&t, &back), 1) << date;
        ASSERT_EQ(back, date);
    }
    SYSTEMTIME t{};
    EXPECT_EQ(VariantTimeToSystemTime(static_cast<double>((first - epoch).count()) - 1.0, &t), 0);
    EXPECT_EQ(VariantTimeToSystemTime(static_cast<double>((last - epoch).count()) + 1.0, &t), 0);
}

}  // namespace
}  // namespace tessorin::platform
