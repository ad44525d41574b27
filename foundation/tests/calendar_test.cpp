/*
 * Checks the day-number conversions and the 14-digit timestamp in both directions against fixed
 * tables, so each case states an exact expected value. Day numbers count 1970-01-01 as day 0, and
 * negative numbers reach back before it.
 */
#include "foundation/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace podrix {
namespace {

TEST(Calendar, DayNumbersBothWays) {
    struct Case {
        int y, m, d;
        std::int64_t days;
    };
    // 2000-01-01 is 30 years after 1970 with 7 leap days between, 30*365+7 = 10957; adding 31 for
    // January and 28 days gives 11016 for 29 February. 1900 and 2100 are century years without a
    // leap day.
    const Case cases[] = {
        {1970, 1, 1, 0},       {1969, 12, 31, -1},  {2000, 1, 1, 10957},
        {2000, 2, 29, 11016},  {2000, 3, 1, 11017}, {1900, 3, 1, -25508},
        {2026, 12, 31, 20818}, {2100, 3, 1, 47541}, {1600, 1, 1, -135140},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DaysFromCivil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        int y = 0, m = 0, d = 0;
        CivilFromDays(c.days, y, m, d);
        // Packs the date into one number such as 20260318, so a mismatch shows as a single value.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.days;
    }
}

TEST(Calendar, DayPastTheMonthsEndRollsOnAsMktimeDoes) {
    struct Case {
        int y, m, d;     // as given
        int ry, rm, rd;  // the day it names
    };
    // Out-of-range days roll over: 31 April is one past 30 April, so 1 May; day 0 of March is the
    // last day of February, 28 in 2026.
    const Case cases[] = {
        {2026, 4, 31, 2026, 5, 1},  {2026, 2, 29, 2026, 3, 1}, {2024, 2, 30, 2024, 3, 1},
        {2026, 12, 32, 2027, 1, 1}, {2026, 3, 0, 2026, 2, 28},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DaysFromCivil(c.y, c.m, c.d), DaysFromCivil(c.ry, c.rm, c.rd))
            << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(Calendar, ValidDates) {
    struct Case {
        int y, m, d;
        bool valid;
    };
    // IsValidDate refuses the same out-of-range days that DaysFromCivil rolls over; 1900 fails and
    // 2000 passes the century rule.
    const Case cases[] = {
        {2024, 2, 29, true}, {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
        {2026, 4, 30, true}, {2026, 4, 31, false}, {2026, 12, 31, true}, {2026, 13, 1, false},
        {2026, 0, 1, false}, {2026, 1, 0, false},  {2026, 1, 99, false}, {2026, -1, 5, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidDate(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Calendar, Stamp14ParsesOnlyRealDatesAndTimes) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"20260318093005", true},   {"20240229235959", true},   {"20000101000000", true},
        {"20261318093005", false},  // month 13
        {"20260399093005", false},  // day 99
        {"20260318253005", false},  // hour 25
        {"20260318096005", false},  // minute 60
        {"20260318093060", false},  // second 60
        {"20230229120000", false},  // no 29 February in 2023
        {"20260431120000", false},  // no 31 April
        {"20260018120000", false},  // month 0
        {"2026031809300", false},   {"202603180930050", false}, {"", false},
        {"2026-03-18 09:3", false}, {"20260318 93005", false},  {"+2026031809300", false},
    };
    for (const Case& c : cases) {
        const std::optional<LocalTime> t = ParseStamp14(c.text);
        EXPECT_EQ(t.has_value(), c.valid) << c.text;
        if (t) {
            // A stamp that parses must format back to the same text, so parsing loses nothing.
            EXPECT_EQ(Stamp14(*t), c.text);
        }
    }
    const std::optional<LocalTime> t = ParseStamp14("20260318093005");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->year, 2026);
    EXPECT_EQ(t->month, 3);
    EXPECT_EQ(t->day, 18);
    EXPECT_EQ(t->hour, 9);
    EXPECT_EQ(t->minute, 30);
    EXPECT_EQ(t->second, 5);
}

TEST(Calendar, Stamp14PadsEveryField) {
    LocalTime t;
    t.year = 987;
    t.month = 1;
    t.day = 2;
    t.hour = 3;
    t.minute = 4;
    t.second = 5;
    // A three-digit year is zero-padded to four digits, just as each other field is padded to two.
    EXPECT_EQ(Stamp14(t), "09870102030405");
}

}  // namespace
}  // namespace podrix
