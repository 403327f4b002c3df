// Days-to-civil conversion and the UTC date and time texts.

#include "base/dates.h"

#include "base/clock.h"

#include <fmt/format.h>

namespace tovrin {

namespace {

// Wall-clock nanoseconds are cut to whole seconds, whose day count goes through civil_from_days
// and whose remainder gives the time of day.
constexpr int64_t SECONDS_PER_DAY = 86'400;
constexpr int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

}

CivilDate civil_from_days(int64_t days)
{
    // Eras of 400 years (146,097 days), with years starting on 1 March so the
    // leap day is the last day of the year.
    int64_t shifted = days + 719'468;
    // Division truncates toward zero, so negative counts are lowered first to round down: shifted
    // -1 gives era -1 and day_of_era 146,096.
    int64_t era = (shifted >= 0 ? shifted : shifted - 146'096) / 146'097;
    int64_t day_of_era = shifted - era * 146'097;
    // Leap days are taken out before dividing by 365; the last term keeps day 146,096 in year 399
    // instead of 400.
    int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Five months from March span 153 days: day_of_year 306 gives index 10, January, and then day
    // 306 - 306 + 1 = 1.
    int64_t month_index = (5 * day_of_year + 2) / 153; // 0 = March
    CivilDate date;
    date.day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
    date.month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
    // January and February close a year that began in March, so they belong to the next civil
    // year.
    date.year = year_of_era + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

std::string format_date(const CivilDate& date)
{
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string today_date()
{
    int64_t wall = clock().wall_ns();
    int64_t seconds = wall > 0 ? wall / NANOSECONDS_PER_SECOND : 0;
    return format_date(civil_from_days(seconds / SECONDS_PER_DAY));
}

std::string format_utc_timestamp(int64_t wall_ns)
{
    if (wall_ns < 0)
        wall_ns = 0;
    int64_t seconds = wall_ns / NANOSECONDS_PER_SECOND;
    int64_t milliseconds = (wall_ns % NANOSECONDS_PER_SECOND) / 1'000'000;
    int64_t second_of_day = seconds % SECONDS_PER_DAY;
    CivilDate date = civil_from_days(seconds / SECONDS_PER_DAY);
    return fmt::format("{} {:02}:{:02}:{:02}.{:03}Z", format_date(date), second_of_day / 3600,
        second_of_day / 60 % 60, second_of_day % 60, milliseconds);
}

}
