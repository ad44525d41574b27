/*
 * Exercises CHosuOperation's host-side calls against a simulated device on the KivlinkTest
 * fixture's wire: machine data, clock and settings, model-specific settings, saving, and day and
 * hour records after a last number. Each test gets a wire from Wire(), optionally from a config,
 * and opens the operation on kPort. The wire also exposes the device state for comparison, a
 * request counter, simulated milliseconds and injectable faults such as dropped, garbled, slow or
 * truncated frames. Bad input must be refused before anything is sent. Record reads must return
 * consecutive numbers and move the caller's last number and time. Failures must end within the
 * time-outs, with the next call still working.
 */
#include "device/hosu_operation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/tests/test_support.h"

namespace podrix::testing {
namespace {

using sim::Faults;
using sim::PedometerConfig;

class HosuOperationTest : public KivlinkTest {};

TEST_F(HosuOperationTest, MachineDataGivesModelAndBothSerialForms) {
    PedometerConfig config;
    config.model = "QS543";
    config.serial = "000543001234";
    Wire(config);
    CHosuOperation op(Opener());
    MachineInfo older{}, current{};
    // The older call gives the serial without its first three characters, 543001234 from
    // 000543001234; the type text is the same in both forms.
    ASSERT_TRUE(op.GetMachineData(1, 2, "QS5XX", kPort, older));
    ASSERT_TRUE(op.GetMachineData_New(1, 2, "QS5XX", kPort, current));
    EXPECT_STREQ(current.m_typeText, "KIV-0bd402-QS543");
    EXPECT_STREQ(current.m_serial, "000543001234");
    EXPECT_STREQ(older.m_serial, "543001234");
    EXPECT_STREQ(older.m_typeText, current.m_typeText);
    EXPECT_FALSE(op.GetMachineData(1, 2, "QS5XX", kPort + 1, older));  // nothing on that port
}

TEST_F(HosuOperationTest, InitDataReadsAndWritesClockAndSettings) {
    Wire();
    CHosuOperation op(Opener());
    CommHosuInitInfo info{};
    // Dates come back as yyyy/mm/dd and times as hh:mm:ss, and the settings are the defaults 60,
    // 70 and 10000.
    ASSERT_TRUE(op.GetInitData(1, kPort, info));
    EXPECT_STREQ(info.m_date, "2026/03/18");
    EXPECT_STREQ(info.m_time, "15:30:00");
    EXPECT_EQ(info.m_weight, 60);
    EXPECT_EQ(info.m_stride, 70);
    EXPECT_EQ(info.m_goal, 10000);

    CommHosuInitInfo set{};
    std::strcpy(set.m_date, "2026/03/17");
    std::strcpy(set.m_time, "08:59:59");
    set.m_weight = 72;
    set.m_stride = 65;
    set.m_goal = 12000;
    ASSERT_TRUE(op.SetInitData(1, kPort, set));
    // The device clock keeps running from the time set: two seconds after 08:59:59 it reads
    // 09:00:01, and the set date is kept.
    m_clock.Advance(std::chrono::seconds(2));
    ASSERT_TRUE(op.GetInitData(1, kPort, info));
    EXPECT_STREQ(info.m_date, "2026/03/17");
    EXPECT_STREQ(info.m_time, "09:00:01");
    EXPECT_EQ(info.m_weight, 72);
    EXPECT_EQ(info.m_stride, 65);
    EXPECT_EQ(info.m_goal, 12000);

    // Empty texts leave the clock alone.
    CommHosuInitInfo settingsOnly{};
    // {} zeroes m_date and m_time, which gives the empty texts, so only the three settings are
    // sent.
    settingsOnly.m_weight = 61;
    settingsOnly.m_stride = 70;
    settingsOnly.m_goal = 8000;
    ASSERT_TRUE(op.SetInitData(1, kPort, settingsOnly));
    ASSERT_TRUE(op.GetInitData(1, kPort, info));
    EXPECT_STREQ(info.m_time, "09:00:01");
    EXPECT_EQ(info.m_weight, 61);
}

TEST_F(HosuOperationTest, SetInitDataRefusesBadInputWithoutTouchingTheDevice) {
    sim::SimWire& wire = Wire();
    CHosuOperation op(Opener());
    struct Case {
        const char* date;
        const char* time;
        int weight, stride, goal;
    } cases[] = {
        {"2026/02/30", "10:00:00", 60, 70, 8000},  // no such day
        {"2026-03-01", "10:00:00", 60, 70, 8000},  // wrong separator
        {"2026/03/01", "24:00:00", 60, 70, 8000},
        {"2026/03/01", "10:00", 60, 70, 8000},
        {"", "", 0, 70, 8000},
        {"", "", 60, 70, -5},
        {"1999/12/31", "", 60, 70, 8000},
    };
    // Each case breaks one rule: an impossible day, a wrong separator, hour 24, missing seconds,
    // zero weight, a negative goal, or a year before 2000.
    for (const Case& c : cases) {
        CommHosuInitInfo info{};
        std::strcpy(info.m_date, c.date);
        std::strcpy(info.m_time, c.time);
        info.m_weight = c.weight;
        info.m_stride = c.stride;
        info.m_goal = c.goal;
        // An unchanged RequestsHandled count proves the input is checked before any request
        // reaches the device.
        const auto before = wire.Engine().RequestsHandled();
        EXPECT_FALSE(op.SetInitData(1, kPort, info)) << c.date << " " << c.time;
        EXPECT_EQ(wire.Engine().RequestsHandled(), before);
    }
}

TEST_F(HosuOperationTest, D1TargetsAndWarrantyOnTheNewerModels) {
    Wire();
    CHosuOperation op(Opener());
    int d1 = -1;
    // The default model starts with D1 at 0.
    ASSERT_TRUE(op.GetNorvelD1(1, kPort, d1));
    EXPECT_EQ(d1, 0);
    ASSERT_TRUE(op.SetNorvelD1(1, kPort, 1));
    ASSERT_TRUE(op.GetNorvelD1(1, kPort, d1));
    EXPECT_EQ(d1, 1);

    // Start and last hours travel as text and targets as numbers; the read-back must match the
    // sent struct byte for byte.
    DAY3NIGHT4 targets{};
    std::strcpy(targets.m_morningStart, "6");
    std::strcpy(targets.m_morningLast, "9");
    targets.m_morningTarget = 3500;
    std::strcpy(targets.m_eveningStart, "19");
    std::strcpy(targets.m_eveningLast, "22");
    targets.m_eveningTarget = 4200;
    ASSERT_TRUE(op.SetDay3Night4(1, kPort, targets));
    DAY3NIGHT4 back{};
    ASSERT_TRUE(op.GetDay3Night4(1, kPort, back));
    EXPECT_EQ(std::memcmp(&back, &targets, sizeof back), 0);

    std::strcpy(targets.m_eveningLast, "24");  // a last hour is at most 23
    EXPECT_FALSE(op.SetDay3Night4(1, kPort, targets));
    // Non-numeric hour text is refused as well.
    std::strcpy(targets.m_eveningLast, "x");
    EXPECT_FALSE(op.SetDay3Night4(1, kPort, targets));

    char warranty[64] = {};
    ASSERT_TRUE(op.GetWarrantyDate(1, kPort, warranty));
    EXPECT_EQ(std::strlen(warranty), 10u);
    EXPECT_EQ(warranty[4], '/');
}

TEST_F(HosuOperationTest, OlderModelsRefuseWhatTheyDoNotHave) {
    PedometerConfig config;
    config.model = "QS510";
    Wire(config);
    CHosuOperation op(Opener());
    int d1 = -1;
    DAY3NIGHT4 targets{};
    char warranty[64] = {};
    // QS510 answers none of D1, the morning and evening targets or the warranty date, so each call
    // fails.
    EXPECT_FALSE(op.GetNorvelD1(1, kPort, d1));
    EXPECT_FALSE(op.GetDay3Night4(1, kPort, targets));
    EXPECT_FALSE(op.GetWarrantyDate(1, kPort, warranty));
    CommHosuInitInfo info{};
    EXPECT_TRUE(op.GetInitData(1, kPort, info));  // and the line still works
}

TEST_F(HosuOperationTest, DayRecordsAfterALastNumber) {
    PedometerConfig config;
    config.days = 50;
    sim::SimWire& wire = Wire(config);
    CHosuOperation op(Opener());
    std::vector<CommhosuInfo> days(CHosuOperation::kMaxDayRecords);
    int count = -1, last = -1;
    char lastTime[32] = "19000101";
    // Kind 1 asks for day records, and last -1 asks for every day held.
    ASSERT_TRUE(op.GetDataNew("x", kPort, days.data(), count, 1, last, lastTime, "00:00:00",
                              "2026/01/01 10:00:00", "QS541"));
    ASSERT_EQ(count, 35);  // the ring keeps 35 of the 50
    EXPECT_EQ(last, 50);
    EXPECT_STREQ(lastTime, "20260317");  // yesterday: today's day is still open
    const kivlink::DayRecord& newest = wire.State().Days().back();
    // The array is oldest first: index 34 is day 50 and index 0 is day 16. Calories travel in
    // hundredths and come out divided by 100.
    EXPECT_EQ(days[34].m_int9DayNumber, 50);
    EXPECT_STREQ(days[34].m_date, "20260317");
    EXPECT_EQ(days[34].m_int10StepNumber, static_cast<int>(newest.steps));
    EXPECT_EQ(days[34].m_int11WalkDistance, static_cast<int>(newest.distance));
    EXPECT_FLOAT_EQ(days[34].m_calorieConsumed, newest.calories100 / 100.0f);
    EXPECT_EQ(days[34].m_int1, -1);  // preset kept
    EXPECT_EQ(days[34].m_int5HourNumber, -1);
    EXPECT_EQ(days[0].m_int9DayNumber, 16);

    struct Case {
        int after;
        int count;
        int first;
    } cases[] = {{45, 5, 46}, {50, 0, 0}, {99, 35, 16}, {3, 35, 16}};
    // After 45 gives 46 to 50. After the newest gives none and leaves the number and time alone.
    // After a number above the newest or below the oldest held gives all 35, from 16.
    for (const Case& c : cases) {
        int n = -1, lastNumber = c.after;
        char time[32] = "2026/03/10";
        ASSERT_TRUE(op.GetDataNew("x", kPort, days.data(), n, 1, lastNumber, time, "00:00:00", "",
                                  "QS541"));
        EXPECT_EQ(n, c.count) << "after " << c.after;
        if (c.count > 0) {
            EXPECT_EQ(days[0].m_int9DayNumber, c.first);
            EXPECT_EQ(lastNumber, 50);
        } else {
            EXPECT_EQ(lastNumber, c.after);  // nothing new: unchanged
            EXPECT_STREQ(time, "2026/03/10");
        }
    }
}

// The anchor (the record numbered lastNumber) comes beside the records after it, never among
// them; a device that no longer holds it, or never did, answers without one. Lost end frames
// are asked again until one carries it.
TEST_F(HosuOperationTest, AnchoredReadCarriesTheRecordAskedForBesideTheNewOnes) {
    PedometerConfig config;
    config.days = 50;  // days 16-50 in the ring, hours 1 to about 1165 (the newest 3000)
    auto dropEvery = [](int n) {
        Faults f;
        f.dropEvery = n;
        return f;
    };
    struct Case {
        const char* name;
        int kind;
        int belowNewest;  // the read is after newest - belowNewest; < 0: after -belowNewest
        Faults faults;
        bool anchorHeld;
        int count;
    } cases[] = {
        {"days after 45", 1, 5, {}, true, 5},
        {"days after the newest", 1, 0, {}, true, 0},
        {"days after 3, older than the ring", 1, -3, {}, false, 35},
        {"days after 99, beyond the newest", 1, -99, {}, false, 35},
        {"hours, 300 new", 0, 300, {}, true, 300},
        // 300 hours are 3 blocks and the end frame: the end frame is lost, or every 3rd frame.
        {"hours, the end frame lost", 0, 300, dropEvery(4), true, 300},
        {"hours, every 3rd frame lost", 0, 300, dropEvery(3), true, 300},
        {"hours, every frame lost", 0, 0, dropEvery(1), false, -1},
    };
    for (const Case& c : cases) {
        sim::SimWire& wire = Wire(config);
        CHosuOperation op(Opener());
        // newest is the day or hour number by kind; a negative belowNewest gives an absolute
        // after, so -3 reads after 3 and -99 after 99.
        const std::int64_t newest =
            c.kind == 1 ? wire.State().NewestDayNumber() : wire.State().NewestHourNumber();
        const int after =
            c.belowNewest >= 0 ? static_cast<int>(newest) - c.belowNewest : -c.belowNewest;
        wire.SetFaults(c.faults);
        // This overload is given the buffer capacity: 35 for days and 3000 for hours.
        std::vector<CommhosuInfo> records(c.kind == 1 ? 35 : 3000);
        int count = -1, lastNumber = after;
        char lastTime[32] = "20260101";
        CommhosuInfo anchor{};
        bool found = true;
        // It also returns the anchor record and whether the device still held it.
        const bool ok =
            op.GetDataNew("x", kPort, records.data(), static_cast<int>(records.size()), count,
                          c.kind, lastNumber, lastTime, "00:00:00", "", "QS541", anchor, found);
        if (c.count < 0) {  // every frame lost: a clean failure, nothing changed
            EXPECT_FALSE(ok) << c.name;
            EXPECT_FALSE(found) << c.name;
            EXPECT_EQ(lastNumber, after) << c.name;
            continue;
        }
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(found, c.anchorHeld) << c.name;
        ASSERT_EQ(count, c.count) << c.name;
        auto number = [&](const CommhosuInfo& r) {
            return c.kind == 1 ? r.m_int9DayNumber : r.m_int5HourNumber;
        };
        // A held anchor carries the record numbered after: for a day its yyyymmdd date from
        // CivilFromDays and its steps, for an hour its steps in the first hour value.
        if (c.anchorHeld) {
            EXPECT_EQ(number(anchor), after) << c.name;
            if (c.kind == 1) {
                const auto held = wire.State().Day(after);
                int y, m, d;
                kivlink::CivilFromDays(held->date, y, m, d);
                char date[16];
                std::snprintf(date, sizeof date, "%04d%02d%02d", y, m, d);
                EXPECT_STREQ(anchor.m_date, date) << c.name;
                EXPECT_EQ(anchor.m_int10StepNumber, static_cast<int>(held->steps)) << c.name;
            } else {
                EXPECT_EQ(anchor.m_int7HourValue1,
                          static_cast<int>(wire.State().Hour(after)->steps))
                    << c.name;
            }
        }
        // Records run consecutively from after+1; without an anchor only their own run from the
        // first one is checked.
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(number(records[i]), (c.anchorHeld ? after : number(records[0]) - 1) + 1 + i)
                << c.name;
        }
        // On every successful case, lastNumber ends at the newest number.
        EXPECT_EQ(lastNumber, newest) << c.name;
        // With nothing newer, the anchor is the newest record returned.
        const CommhosuInfo& last = count > 0 ? records[count - 1] : anchor;
        EXPECT_STREQ(lastTime, last.m_date) << c.name;
    }
}

TEST_F(HosuOperationTest, HourRecordsFillTheHourFields) {
    PedometerConfig config;
    config.days = 130;
    sim::SimWire& wire = Wire(config);
    CHosuOperation op(Opener());
    std::vector<CommhosuInfo> hours(CHosuOperation::kMaxHourRecords);
    int count = 0, last = -1;
    char lastTime[32] = "19000101";
    ASSERT_TRUE(
        op.GetDataNew("x", kPort, hours.data(), count, 0, last, lastTime, "00:00:00", "", "QS541"));
    // 130 days give 130*24+13 = 3133 closed hours; the ring keeps the newest 3000, and one read
    // returns them all.
    ASSERT_EQ(count, 3000);
    const auto& ring = wire.State().Hours();
    EXPECT_EQ(last, static_cast<int>(ring.back().number));
    EXPECT_STREQ(lastTime, "20260318");
    EXPECT_STREQ(hours[2999].m_time, "14:00:00");  // the 15:00 hour is still open
    // Hour records map value1 to steps, value2 to brisk, value3 to minutes and value4 to calories,
    // and their day number stays -1.
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(hours[i].m_int5HourNumber, static_cast<int>(ring[i].number));
        ASSERT_EQ(hours[i].m_int7HourValue1, static_cast<int>(ring[i].steps));
        ASSERT_EQ(hours[i].m_int8HourValue2, static_cast<int>(ring[i].brisk));
        ASSERT_EQ(hours[i].m_int3HourValue3, static_cast<int>(ring[i].minutes));
        ASSERT_EQ(hours[i].m_int4HourValue4, static_cast<int>(ring[i].calories));
        ASSERT_EQ(hours[i].m_int9DayNumber, -1);
    }
}

TEST_F(HosuOperationTest, SavingClosesTheOpenHourAndDay) {
    sim::SimWire& wire = Wire();
    CHosuOperation op(Opener());
    const auto hoursBefore = wire.State().Hours().back().number;
    const auto daysBefore = wire.State().Days().back().number;
    // Saving closes the open 15:00 hour now, without waiting for 16:00.
    ASSERT_TRUE(op.SaveHourData(1, kPort));
    EXPECT_EQ(wire.State().Hours().back().number, hoursBefore + 1);
    EXPECT_EQ(wire.State().Hours().back().stamp % 24, 15);
    // Saving the day closes it early, dated today.
    ASSERT_TRUE(op.SaveDayData(1, kPort));
    EXPECT_EQ(wire.State().Days().back().number, daysBefore + 1);
    EXPECT_EQ(wire.State().Days().back().date, kivlink::DaysFromCivil(2026, 3, 18));
}

// Every fault makes the call fail within its time-out; with the fault gone the next call works.
TEST_F(HosuOperationTest, FaultsFailWithinTheTimeOutAndTheNextCallWorks) {
    struct Case {
        const char* name;
        Faults faults;
        bool silent;
        bool succeeds;
    };
    auto make = [](auto set) {
        Faults f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"garbled", make([](Faults& f) { f.garbleEvery = 1; }), false, false},
        {"dropped", make([](Faults& f) { f.dropEvery = 1; }), false, false},
        {"slow", make([](Faults& f) { f.slowEvery = 1; }), false, false},
        {"truncated", make([](Faults& f) { f.truncateEvery = 1; }), false, false},
        {"length past the buffer", make([](Faults& f) { f.overlongEvery = 1; }), false, false},
        {"silent", Faults{}, true, false},
        {"noise before the frame", make([](Faults& f) { f.noiseEvery = 1; }), false, true},
        {"pulled out mid-answer", make([](Faults& f) { f.unplugAfterBytes = 9; }), false, false},
    };
    // Default time-outs; each failing call must end within answerMs plus gapMs of the wire's
    // simulated time.
    KivlinkTimeouts timeouts;
    for (const Case& c : cases) {
        sim::SimWire& wire = Wire();
        CHosuOperation op(Opener());
        op.SetTimeouts(timeouts);
        wire.SetFaults(c.faults);
        wire.SetSilent(c.silent);
        CommHosuInitInfo info{};
        const std::int64_t start = wire.NowMs();
        // Only noise before a frame is survived, by skipping to the frame; every other fault fails
        // the call.
        EXPECT_EQ(op.GetInitData(1, kPort, info), c.succeeds) << c.name;
        EXPECT_LE(wire.NowMs() - start, timeouts.answerMs + timeouts.gapMs) << c.name;
        // An unplugged wire stays out, so a second call fails too, until Replug.
        if (wire.Unplugged()) {
            EXPECT_FALSE(op.GetInitData(1, kPort, info)) << c.name << ": still out";
            wire.Replug();
        }
        wire.SetFaults(Faults{});
        wire.SetSilent(false);
        wire.Idle(c.faults.slowMs);  // a slow device is busy until its late answer is out
        EXPECT_TRUE(op.GetInitData(1, kPort, info)) << c.name << ": next call";
        EXPECT_STREQ(info.m_date, "2026/03/18") << c.name;
    }
}

TEST_F(HosuOperationTest, LateAnswerToAnEarlierRequestIsIgnored) {
    sim::SimWire& wire = Wire();
    CHosuOperation op(Opener());
    Faults slow;
    slow.slowEvery = 1;
    slow.slowMs = 1500;
    wire.SetFaults(slow);
    MachineInfo machine{};
    EXPECT_FALSE(op.GetMachineData_New(1, 2, "QS5XX", kPort, machine));  // gave up at 1000 ms
    // The stale machine answer arrives at 1500 ms, while the next call waits for its own
    // (which the device sends 300 ms after that): it must be skipped, not taken for the answer.
    slow.slowMs = 300;
    wire.SetFaults(slow);
    CommHosuInitInfo info{};
    EXPECT_TRUE(op.GetInitData(1, kPort, info));
    EXPECT_STREQ(info.m_date, "2026/03/18");
    // The clock ends at 1500 + 300 = 1800 ms, so the second call waited past the stale frame
    // instead of stopping at it.
    EXPECT_EQ(wire.NowMs(), 1800);
}

TEST_F(HosuOperationTest, RecordStreamResumesAfterDamagedOrLostBlocks) {
    PedometerConfig config;
    // 130 days leave 3000 hours in the ring, so the transfer spans many frames that faults can
    // hit.
    config.days = 130;
    struct Case {
        const char* name;
        Faults faults;
        bool succeeds;
    } cases[] = {
        {"every 10th frame garbled",
         [] {
             Faults f;
             f.garbleEvery = 10;
             return f;
         }(),
         true},
        {"every 12th frame dropped",
         [] {
             Faults f;
             f.dropEvery = 12;
             return f;
         }(),
         true},
        {"noise before every 3rd frame",
         [] {
             Faults f;
             f.noiseEvery = 3;
             return f;
         }(),
         true},
        {"every frame garbled",
         [] {
             Faults f;
             f.garbleEvery = 1;
             return f;
         }(),
         false},
        {"pulled out mid-transfer",
         [] {
             Faults f;
             f.unplugAfterBytes = 5000;
             return f;
         }(),
         false},
    };
    // Occasional garbled, dropped or noisy frames are recovered by asking again; every frame
    // garbled, or the device pulled out partway, fails the read.
    for (const Case& c : cases) {
        sim::SimWire& wire = Wire(config);
        wire.SetFaults(c.faults);
        CHosuOperation op(Opener());
        std::vector<CommhosuInfo> hours(CHosuOperation::kMaxHourRecords);
        int count = 0, last = -1;
        char lastTime[32] = "19000101";
        const std::int64_t start = wire.NowMs();
        EXPECT_EQ(op.GetDataNew("x", kPort, hours.data(), count, 0, last, lastTime, "00:00:00", "",
                                "QS541"),
                  c.succeeds)
            << c.name;
        // Retries are bounded: whether it succeeds or fails, the whole read ends within callMs.
        EXPECT_LE(wire.NowMs() - start, KivlinkTimeouts{}.callMs) << c.name;
        if (c.succeeds) {
            ASSERT_EQ(count, 3000) << c.name;
            // Consecutive hour numbers show that blocks asked again were neither lost nor taken
            // twice.
            for (int i = 1; i < count; ++i)
                ASSERT_EQ(hours[i].m_int5HourNumber, hours[i - 1].m_int5HourNumber + 1) << c.name;
        }
    }
}

}  // namespace
}  // namespace podrix::testing
