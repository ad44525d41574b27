// Dates and the 14-digit time stamp "YYYYMMDDhhmmss", in one place for every folder: day
// numbers for date arithmetic (the next day, the day before, the pedometer's day numbers) and
// the stamp's text both ways. The calendar is the proleptic Gregorian one of <date/date.h>, so
// no result depends on the machine's time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"

namespace podrix {

// Days since 1970-01-01. A day past its month's end counts on into the next month, as mktime
// rolls it (2026-04-31 is 2026-05-01); `month` must be 1-12.
std::int64_t DaysFromCivil(int year, int month, int day);
// The date of day number `days` (since 1970-01-01).
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);

// True when year/month/day names a day of the calendar (no 30 February, no month 13).
bool IsValidDate(int year, int month, int day);

// "YYYYMMDDhhmmss": exactly 14 digits naming a real date and a time of day 00:00:00-23:59:59,
// else nullopt. The weekday is left 0.
std::optional<LocalTime> ParseStamp14(std::string_view text);
// `t` as "YYYYMMDDhhmmss" (the weekday is ignored).
std::string Stamp14(const LocalTime& t);

}  // namespace podrix
