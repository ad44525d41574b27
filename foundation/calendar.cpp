/*
 * Implements date conversion and the 14-digit stamp with the Howard Hinnant date library. Day
 * numbers count from 1970-01-01 through sys_days. ParseStamp14 checks the text's shape before its
 * digits and its digits before the calendar, and Stamp14 formats a time back into the same text.
 */
#include "foundation/calendar.h"

#include <date/date.h>

#include <cstdio>

namespace podrix {
namespace {

// Reads `count` decimal digits starting at `pos` into `value`. It does not check bounds, so the
// caller must make sure the text is long enough.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::int64_t DaysFromCivil(int year, int month, int day) {
    // From the first of the month, so that a day past the month's end rolls on.
    const date::sys_days first{date::year{year} / date::month{static_cast<unsigned>(month)} /
                               date::day{1}};
    // A day beyond the month's end just adds days: 2026-02-30 is 1 February plus 29 days, which is
    // 2 March. Day 0 gives the last day of the month before.
    return first.time_since_epoch().count() + (day - 1);
}

void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    const date::year_month_day ymd{date::sys_days{date::days{days}}};
    year = static_cast<int>(ymd.year());
    month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    day = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

bool IsValidDate(int year, int month, int day) {
    // The range is checked first, because a negative day would wrap when cast to unsigned.
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    return date::year_month_day{date::year{year}, date::month{static_cast<unsigned>(month)},
                                date::day{static_cast<unsigned>(day)}}
        .ok();
}

std::optional<LocalTime> ParseStamp14(std::string_view text) {
    LocalTime t;
    t.weekday = 0;
    // The size test comes first and || stops at the first failure, so Digits never reads past the
    // 14th character.
    if (text.size() != 14 || !Digits(text, 0, 4, t.year) || !Digits(text, 4, 2, t.month) ||
        !Digits(text, 6, 2, t.day) || !Digits(text, 8, 2, t.hour) ||
        !Digits(text, 10, 2, t.minute) || !Digits(text, 12, 2, t.second)) {
        return std::nullopt;
    }
    if (!IsValidDate(t.year, t.month, t.day) || t.hour > 23 || t.minute > 59 || t.second > 59)
        return std::nullopt;
    return t;
}

std::string Stamp14(const LocalTime& t) {
    // 32 bytes leave room for years wider than four digits.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

}  // namespace podrix
