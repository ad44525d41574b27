#include "reader/reading_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace podrix::reader {
namespace {

CommhosuInfo Record(const char* date, const char* time = "00:00:00", int dayNumber = -1) {
    CommhosuInfo r;
    PresetCommhosuInfo(r);
    std::snprintf(r.m_date, sizeof r.m_date, "%s", date);
    std::snprintf(r.m_time, sizeof r.m_time, "%s", time);
    r.m_int9DayNumber = dayNumber;
    return r;
}

TEST(CheckDataTime, NeedsBothTheLastUploadDayAndTheInitDayAmongTheRecords) {
    const std::vector<CommhosuInfo> days = {Record("20130715"), Record("20130716"),
                                            Record("20130718")};
    struct Case {
        const char* lastTime;
        const char* initDateTime;
        bool expected;
    } cases[] = {
        {"20130718093000", "20130715120000", true},        // both days present
        {"20130718", "20130715", true},                    // already cut
        {"20130717093000", "20130715120000", false},       // last upload day missing
        {"20130718093000", "20130714120000", false},       // init day missing
        {"19000101", "20130715120000", false},             // no upload known
        {"20130718093000", "2013/07/15 12:00:00", false},  // the device's own clock
        {" ", "20130715120000", false},
        {"20130718093000", " ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckDataTime(c.lastTime, c.initDateTime, kDayKind, days.data(),
                                static_cast<int>(days.size())),
                  c.expected)
            << c.lastTime << " / " << c.initDateTime;
    }
    EXPECT_FALSE(CheckDataTime("20130718", "20130715", kDayKind, days.data(), 0));
}

TEST(CheckDataTime, HourRecordsCountWithTheirDate) {
    const std::vector<CommhosuInfo> hours = {Record("20130715", "09:00:00"),
                                             Record("20130718", "23:00:00")};
    EXPECT_TRUE(CheckDataTime("20130718120000", "20130715000000", kHourKind, hours.data(), 2));
    EXPECT_FALSE(CheckDataTime("20130719120000", "20130715000000", kHourKind, hours.data(), 2));
}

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
    EXPECT_EQ(LastDayNumber(days.data(), 4, "20130717"), 6);
    EXPECT_EQ(LastDayNumber(days.data(), 4, "20130718"), 7);  // the last of that day
    EXPECT_EQ(LastDayNumber(days.data(), 4, "20130720"), 5);  // greatest date, first one
    EXPECT_EQ(LastDayNumber(days.data(), 0, "20130718"), -1);
}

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
