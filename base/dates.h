#pragma once
// Calendar dates of the wall clock, in UTC: the log's time stamps and the
// date the news items are compared with.

#include <cstdint>
#include <string>

namespace tovrin {

struct CivilDate {
    int64_t year { 1970 };
    unsigned month { 1 }; // 1..12
    unsigned day { 1 };   // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// The proleptic Gregorian date of a count of days since 1970-01-01.
CivilDate civil_from_days(int64_t days);

// "2026-12-15": the year with at least four digits, month and day with two.
std::string format_date(const CivilDate& date);

// Today's date in UTC from the injected wall clock; a clock before 1970 gives
// 1970-01-01.
std::string today_date();

// "2026-01-05 07:03:09.042Z" for nanoseconds since 1970 (earlier counts as 1970).
std::string format_utc_timestamp(int64_t wall_ns);

}
