// OLE dates arrive from providers and hosts as any double. Input: doubles,
// raw bits or small integers scaled into the calendar's range (and the half
// second after each), and field sets.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fuzz_input.h"
#include "platform/com/variant.h"

using tessorin::fuzz::Fail;
namespace platform = tessorin::platform;

namespace {

constexpr double kFirst = -657434.0;  // 1 January 100
constexpr double kLast = 2958465.0;   // 31 December 9999

// Dates in (-1, 0) name the same moments as those in (0, 1): the day counts
// towards zero, the time of day always forward. The moment as a plain count.
double Moment(double date) {
    const double whole = std::trunc(date);
    return whole + std::fabs(date - whole);
}

bool InRange(const platform::SYSTEMTIME &t) {
    static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return t.wYear >= 100 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= kMonthDays[t.wMonth - 1] && t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 &&
           t.wDayOfWeek <= 6 && t.wMilliseconds == 0;
}

void Check(double date) {
    platform::SYSTEMTIME t{};
    const bool split = platform::VariantTimeToSystemTime(date, &t);
    const bool in_range = std::isfinite(date) && date > kFirst - 1.0 && date < kLast + 1.0;
    if (!in_range) {
        if (split) Fail("a date outside the calendar was split");
        return;
    }
    if (!split) Fail("a date inside the calendar was refused");
    if (!InRange(t)) Fail("a field out of range");
    double back = 0;
    if (!platform::SystemTimeToVariantTime(&t, &back)) Fail("split fields were refused");
    // Half a second, and the half millisecond the time of day is rounded to
    // first. Only the last second of 9999 cannot round up to the next.
    const double slack = date >= kLast + 1.0 - 1.0 / 86400 ? 1.0 : 0.5005;
    if (std::fabs(Moment(back) - Moment(date)) > slack / 86400 + 1e-9) Fail("the round trip moved the date");
    platform::SYSTEMTIME again{};
    if (!platform::VariantTimeToSystemTime(back, &again)) Fail("a joined date was refused");
    if (again.wYear != t.wYear || again.wMonth != t.wMonth || again.wDay != t.wDay ||
        again.wHour != t.wHour || again.wMinute != t.wMinute || again.wSecond != t.wSecond ||
        again.wDayOfWeek != t.wDayOfWeek)
        Fail("fields do not survive a second trip");
}

bool SameSecond(const platform::SYSTEMTIME &a, const platform::SYSTEMTIME &b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

// Half a second past second `second` of day `day` reads as the next second,
// or as the last one on the calendar's last day.
void CheckHalfRoundsUp(std::int64_t day, std::int64_t second) {
    if (day < kFirst || day > kLast) return;
    const double whole = static_cast<double>(day);
    const auto at = [whole](double seconds) {
        return whole < 0 ? whole - seconds / 86400 : whole + seconds / 86400;
    };
    const double next = second + 1 < 86400 ? at(static_cast<double>(second + 1))
                        : day == kLast     ? at(86399)
                                           : whole + 1;
    platform::SYSTEMTIME got{}, expected{};
    if (!platform::VariantTimeToSystemTime(at(static_cast<double>(second) + 0.5), &got) ||
        !platform::VariantTimeToSystemTime(next, &expected))
        Fail("a date inside the calendar was refused");
    if (!SameSecond(got, expected)) Fail("half a second did not round up");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    tessorin::fuzz::Input input(data, size);
    while (input.Left() > 0) {
        switch (input.Byte() % 4) {
            case 0:
                Check(input.Value<double>());
                break;
            case 1: {
                // Whole seconds spread over the calendar, where rounding decides the day.
                const auto seconds = input.Value<std::int64_t>() % static_cast<std::int64_t>(4e11);
                Check(static_cast<double>(seconds) / 86400.0);
                CheckHalfRoundsUp(seconds / 86400, seconds < 0 ? -(seconds % 86400) : seconds % 86400);
                break;
            }
            case 2: {
                const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::lowest(),
                                         std::numeric_limits<double>::denorm_min(),
                                         -0.0,
                                         kFirst - 1.0,
                                         kLast + 1.0,
                                         std::nextafter(kLast + 1.0, 0.0),
                                         std::nextafter(kFirst - 1.0, 0.0)};
                Check(values[input.Byte() % std::size(values)]);
                break;
            }
            default: {
                // Arbitrary fields: refused, or joined into a date that splits back to them.
                platform::SYSTEMTIME t = input.Value<platform::SYSTEMTIME>();
                double date = 0;
                if (!platform::SystemTimeToVariantTime(&t, &date)) break;
                if (!std::isfinite(date)) Fail("joined fields are no number");
                platform::SYSTEMTIME back{};
                if (!platform::VariantTimeToSystemTime(date, &back)) Fail("joined fields do not split");
                const bool rounds = t.wMilliseconds >= 500;
                if (!rounds &&
                    (back.wYear != t.wYear || back.wMonth != t.wMonth || back.wDay != t.wDay ||
                     back.wHour != t.wHour || back.wMinute != t.wMinute || back.wSecond != t.wSecond))
                    Fail("fields do not come back");
                break;
            }
        }
    }
    return 0;
}
