/*
 * Table-driven tests of the reading rules. They cover checking a server's last upload against the
 * device's anchor record and turning a pedometer init date into its day, where a day begins at
 * 02:00. They also cover picking a last day number from day records and capping a last time at
 * today. Each case carries its inputs and expected result, and a failure prints the case's label
 * or inputs. The records are built directly with no device involved.
 */
#include "reader/reading_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace podrix::reader {
namespace {

// Leaves everything else at PresetCommhosuInfo's values. The day number defaults to -1 for tests
// that do not use it.
CommhosuInfo Record(const char* date, const char* time = "00:00:00", int dayNumber = -1) {
    CommhosuInfo r;
    PresetCommhosuInfo(r);
    std::snprintf(r.m_date, sizeof r.m_date, "%s", date);
    std::snprintf(r.m_time, sizeof r.m_time, "%s", time);
    r.m_int9DayNumber = dayNumber;
    return r;
}

// The anchor is the device's record with the server's last number: the range holds when the
// device still has it and it is not dated after the last upload's day.
TEST(CheckDataTime, HoldsWhenTheAnchorIsThereAndNotAfterTheLastUpload) {
    // The hour anchor is dated 20130718 at 01:00. That is before 02:00, so it falls on the
    // pedometer day 20130717.
    const CommhosuInfo day = Record("20130716");
    const CommhosuInfo hour = Record("20130718", "01:00:00");
    struct Case {
        const char* what;
        const char* lastTime;
        const char* initDateTime;
        int kind;
        const CommhosuInfo* anchor;
        bool expected;
    } cases[] = {
        {"day of the last upload", "20130716093000", "20130701080000", kDayKind, &day, true},
        // The last upload's newest hour (00:00-01:59) lies on the day after its last day.
        {"day before the last upload", "20130717010000", "20130701080000", kDayKind, &day, true},
        {"hour on its own day", "20130718010000", "20130701080000", kHourKind, &hour, true},
        {"slashed last time", "2013/07/18", "20130701080000", kHourKind, &hour, true},
        {"the init day is not needed", "20130716", "20120101000000", kDayKind, &day, true},
        {"anchor after the last upload", "20130715093000", "20130701080000", kDayKind, &day, false},
        {"hour after the last upload", "20130717230000", "20130701080000", kHourKind, &hour, false},
        {"no anchor", "20130716093000", "20130701080000", kDayKind, nullptr, false},
        {"no upload known", "19000101", "20130701080000", kDayKind, &day, false},
        {"last time not a date", "2013-07-16", "20130701080000", kDayKind, &day, false},
        {"the device's own clock", "20130716093000", "2013/07/01 08:00:00", kDayKind, &day, false},
        {"blank last time", " ", "20130701080000", kDayKind, &day, false},
        {"blank init", "20130716093000", " ", kDayKind, &day, false},
    };
    // The table requires a 14-digit init date: slashed or blank forms fail. The last time may be 8
    // or 14 digits or slashed, and "19000101" counts as no upload.
    for (const Case& c : cases) {
        EXPECT_EQ(CheckDataTime(c.lastTime, c.initDateTime, c.kind, c.anchor), c.expected)
            << c.what;
    }
}

// Dates are "YYYY/MM/DD". A time before 02:00 moves to the previous day, across month, leap-day
// and year boundaries, as in 2012/03/01 01:59:59 giving 20120229. Years before 1900, impossible
// months or days, unslashed dates and empty input give no day.
TEST(PedometerInitDay, ThePedometerDayStartsAtTwo) {
    struct Case {
        const char* date;
        const char* time;
        std::optional<std::string> expected;
    } cases[] = {
        {"2013/07/18", "02:00:00", "20130718"},
        {"2013/07/18", "01:30:00", "20130717"},
        {"2013/03/01", "00:10:00", "20130228"},
        {"2012/03/01", "01:59:59", "20120229"},
        {"2014/01/01", "00:00:00", "20131231"},
        {"2013/07/18", "23:59:59", "20130718"},
        {"1899/12/31", "12:00:00", std::nullopt},
        {"2013/13/01", "12:00:00", std::nullopt},
        {"2013/00/01", "12:00:00", std::nullopt},
        {"2013/07/32", "12:00:00", std::nullopt},
        {"2013/07/00", "12:00:00", std::nullopt},
        {"20130718", "12:00:00", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PedometerInitDay(c.date, c.time), c.expected) << c.date << " " << c.time;
    }
}

TEST(LastDayNumber, LastRecordOfTheInitDayElseTheNewestDate) {
    const std::vector<CommhosuInfo> days = {Record("20130716", "", 4), Record("20130718", "", 5),
                                            Record("20130717", "", 6), Record("20130718", "", 7)};
    // Record 6 is the only one dated 20130717.
    EXPECT_EQ(LastDayNumber(days.data(), 4, "20130717"), 6);
    EXPECT_EQ(LastDayNumber(days.data(), 4, "20130718"), 7);  // the last of that day
    // No record is dated 20130720, so the result falls back to the greatest date, 20130718. The
    // first record with that date is number 5.
    EXPECT_EQ(LastDayNumber(days.data(), 4, "20130720"), 5);  // greatest date, first one
    EXPECT_EQ(LastDayNumber(days.data(), 0, "20130718"), -1);
}

// The result is always slashed. A buffer too short to hold eight date digits gives today.
TEST(LastTimeAfterHours, TheSmallerOfTheBufferAndToday) {
    struct Case {
        const char* buffer;
        const char* expected;
    } cases[] = {
        {"20130717", "2013/07/17"},   {"20130718", "2013/07/18"},  // equal: today
        {"20130719", "2013/07/18"},                                // after today
        {"2013/07/10", "2013/07/10"}, {"20130717093000", "2013/07/17"},
        {"19000101", "1900/01/01"},   {"2013", "2013/07/18"},  // too short to hold a date
        {"", "2013/07/18"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LastTimeAfterHours(c.buffer, "20130718"), c.expected) << c.buffer;
    }
}

}  // namespace
}  // namespace podrix::reader
