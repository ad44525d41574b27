/*
 * Runs the simulated pedometer state against a fake clock fixed at 15:30 in UTC. It checks that
 * the state's hour and day rings are built from a configured history, and that they close records
 * as the clock runs, is set or is pushed ahead, and across a save and reload. Hours close on the
 * hour and a pedometer day closes at 02:00, so at the start today's day and its 15:00 hour are
 * still open. Record numbers and stamps must run without gaps, and day totals must match their
 * hours. Damaged state text is refused, and configuration checks cover every model table entry.
 */
#include "device/testing/pedometer_state.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "foundation/clock.h"
#include "foundation/model_table.h"
#include "foundation/testing/temp_dir.h"

namespace podrix::sim {
namespace {

using podrix::testing::ScopedEnv;

class PedometerStateTest : public ::testing::Test {
protected:
    // The ScopedEnv member is built before this body runs, so tzset here already reads TZ=UTC and
    // the fake clock's 15:30 local time is also 15:30 UTC.
    PedometerStateTest() {
        ::tzset();
        m_clock.Set(FromLocalTime(LocalTime{2026, 3, 18, 15, 30, 0, 0}));
    }
    ~PedometerStateTest() override { ::tzset(); }

    // Stamp counts hours on the same scale as DaysFromCivil's day numbers, Day*24+h, so
    // consecutive hours differ by exactly one, across midnight too.
    static std::int64_t Day(int y, int m, int d) { return kl::DaysFromCivil(y, m, d); }
    static std::int64_t Stamp(int y, int m, int d, int h) { return Day(y, m, d) * 24 + h; }

    ScopedEnv m_tz{"TZ", "UTC"};
    FakeClock m_clock;
    // m_scoped takes m_clock, so it is declared after it: members are built in declaration order
    // and destroyed in reverse.
    ScopedClock m_scoped{m_clock};
};

TEST_F(PedometerStateTest, HistoryFillsBothRingsWithConsecutiveNumbers) {
    PedometerConfig config;
    config.days = 125;
    PedometerState s(config);
    // The rings hold at most 35 days and 3000 hours; 125 days give 3013 closed hours, so the
    // oldest 13 are gone and the hour ring starts at number 14.
    ASSERT_EQ(s.Days().size(), 35u);
    ASSERT_EQ(s.Hours().size(), 3000u);
    // 125 full pedometer days plus today's closed hours from 02:00 to 15:00.
    EXPECT_EQ(s.NewestHourNumber(), 125 * 24 + 13);
    EXPECT_EQ(s.NewestDayNumber(), 125);
    // The newest closed day is yesterday's, because today's pedometer day stays open until 02:00
    // tomorrow.
    EXPECT_EQ(s.Days().back().date, Day(2026, 3, 17));
    EXPECT_EQ(s.Hours().back().stamp, Stamp(2026, 3, 18, 14));
    // Numbers and stamps both rise by one per record, so the generated history has no gaps or
    // repeats.
    for (std::size_t i = 1; i < s.Hours().size(); ++i) {
        ASSERT_EQ(s.Hours()[i].number, s.Hours()[i - 1].number + 1);
        ASSERT_EQ(s.Hours()[i].stamp, s.Hours()[i - 1].stamp + 1);
    }
    for (std::size_t i = 1; i < s.Days().size(); ++i)
        ASSERT_EQ(s.Days()[i].date, s.Days()[i - 1].date + 1);
}

TEST_F(PedometerStateTest, DaysAreTheSumOfTheirHoursWithAPlausibleRhythm) {
    PedometerConfig config;
    // With 35 days the history is 35*24+13 = 853 hours, well under 3000, so every day in the ring
    // still has all its hours and the per-day sums are complete.
    config.days = 35;
    PedometerState s(config);
    std::map<std::int64_t, std::uint64_t> stepsByDay;
    std::uint64_t night = 0;
    for (const kl::HourRecord& h : s.Hours()) {
        // PedometerDayOf takes seconds, hence stamp*3600; it must put each hour in the same
        // pedometer day that the day records use.
        stepsByDay[PedometerDayOf(h.stamp * 3600)] += h.steps;
        // Hours 02 to 04 of every day must carry no steps at all.
        if (h.stamp % 24 >= 2 && h.stamp % 24 <= 4) night += h.steps;
        EXPECT_LE(h.minutes, 60u);
        EXPECT_LE(h.brisk, h.steps);
    }
    EXPECT_EQ(night, 0u);
    for (const kl::DayRecord& d : s.Days()) {
        EXPECT_EQ(d.steps, stepsByDay[d.date]) << d.date;
        EXPECT_GT(d.steps, 1000u);
        EXPECT_LT(d.steps, 40000u);
        // Distance is steps times the default stride of 70 over 100, truncated: 12345 steps give
        // 8641.
        EXPECT_EQ(d.distance, d.steps * 70 / 100);
    }
    // The same config rebuilds the same history, and only the seed changes it.
    PedometerState again(config);
    EXPECT_EQ(again.Days().back().steps, s.Days().back().steps);
    config.seed = 2;
    PedometerState other(config);
    EXPECT_NE(other.Days().back().steps, s.Days().back().steps);
}

TEST_F(PedometerStateTest, RunningClockClosesHoursAndTheDayAtTwoInTheMorning) {
    PedometerState s(PedometerConfig{});
    const auto hours = s.NewestHourNumber(), days = s.NewestDayNumber();
    m_clock.Advance(std::chrono::minutes(30));  // 16:00
    s.Now();
    // Reaching 16:00 closes the 15:00 hour as one record.
    EXPECT_EQ(s.NewestHourNumber(), hours + 1);
    EXPECT_EQ(s.Hours().back().stamp, Stamp(2026, 3, 18, 15));
    m_clock.Advance(std::chrono::hours(9) + std::chrono::minutes(59));  // 01:59 next day
    s.Now();
    EXPECT_EQ(s.NewestDayNumber(), days);  // the pedometer day runs until 02:00
    m_clock.Advance(std::chrono::minutes(1));
    s.Now();
    // At 02:00 the day closes, dated the day it began; the hours 16:00 to 01:00 add ten more
    // records, hours+11 in all.
    EXPECT_EQ(s.NewestDayNumber(), days + 1);
    EXPECT_EQ(s.Days().back().date, Day(2026, 3, 18));
    EXPECT_EQ(s.NewestHourNumber(), hours + 11);
}

TEST_F(PedometerStateTest, SettingTheClockClosesTheRecordsOfTheHourAndDayLeft) {
    PedometerState s(PedometerConfig{});
    const auto hours = s.NewestHourNumber(), days = s.NewestDayNumber();
    // The clock-jump of the time form: to the end of this hour, one second, then to 01:59:59.
    s.Set(kl::kSetTime, kl::DateTime{2000, 1, 1, 15, 59, 59}, 60, 70, 10000);
    // kSetTime alone, staying inside the 15:00 hour, closes nothing yet.
    EXPECT_EQ(s.NewestHourNumber(), hours);
    m_clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(s.Now().hour, 16);
    // One second on, the clock crosses 16:00 and closes the 15:00 hour.
    EXPECT_EQ(s.NewestHourNumber(), hours + 1);
    // The jump leaves the 16:00 hour, which closes as one record (hours+2 in all); the day stays
    // open because 02:00 is not yet reached.
    s.Set(kl::kSetDate | kl::kSetTime, kl::DateTime{2026, 3, 19, 1, 59, 59}, 60, 70, 10000);
    EXPECT_EQ(s.NewestHourNumber(), hours + 2);  // no records for the hours jumped over
    m_clock.Advance(std::chrono::seconds(1));
    s.Now();
    // Crossing 02:00 closes the day; its date is the day that began at the previous 02:00, not the
    // new one.
    EXPECT_EQ(s.NewestDayNumber(), days + 1);
    EXPECT_EQ(s.Days().back().date, Day(2026, 3, 18));
    // And back in time: today's records keep their own dates.
    s.Set(kl::kSetDate, kl::DateTime{2026, 3, 10, 0, 0, 0}, 60, 70, 10000);
    // A date moved back is accepted, and the clock reads the 10th afterwards.
    EXPECT_EQ(s.Now().day, 10);
}

TEST_F(PedometerStateTest, ClosingNowKeepsTheDayEqualToItsHours) {
    PedometerState s(PedometerConfig{});
    // Taken before the hour is closed: closing an hour moves its steps into a record without
    // changing the open day's total, so the day closed below must equal this.
    const std::uint32_t openDay = s.OpenDaySteps();
    // The partial 15:00 hour gets the returned number, and the open hour restarts at zero.
    const auto hourNumber = s.CloseHourNow();
    EXPECT_EQ(s.Hours().back().number, hourNumber);
    EXPECT_EQ(s.Hours().back().stamp, Stamp(2026, 3, 18, 15));
    EXPECT_EQ(s.OpenHourSteps(), 0u);
    // The day is closed early as well, dated today, and its open total restarts at zero.
    s.CloseDayNow();
    EXPECT_EQ(s.Days().back().steps, openDay);
    EXPECT_EQ(s.Days().back().date, Day(2026, 3, 18));
    EXPECT_EQ(s.OpenDaySteps(), 0u);
}

TEST_F(PedometerStateTest, RecordsAfterANumber) {
    PedometerConfig config;
    config.days = 50;
    PedometerState s(config);
    // Days 16 to 50 are held; an after number below the oldest returns every held day.
    EXPECT_EQ(s.DaysAfter(-1, 35).size(), 35u);
    EXPECT_EQ(s.DaysAfter(48, 35).size(), 2u);
    EXPECT_EQ(s.DaysAfter(50, 35).size(), 0u);
    EXPECT_EQ(s.DaysAfter(51, 35).size(), 35u);  // beyond the newest: another device, all
    ASSERT_EQ(s.DaysAfter(-1, 10).size(), 10u);
    // With a limit of 10 the oldest ten held days come back, 16 to 25, not the newest ten.
    EXPECT_EQ(s.DaysAfter(-1, 10).front().number, 16u);  // oldest first
}

// A pedometer saved and loaded later is the same device as one that ran on meanwhile:
// settings, numbers and every record, the ones closed while it was away included.
TEST_F(PedometerStateTest, SavedStateLoadsAsTheDeviceThatKeptRunning) {
    PedometerConfig config;
    config.days = 125;
    config.serial = "054100009911";
    PedometerState running(config);
    // Flags 0 set no date or time, so only the three values change and the clock is not moved;
    // Weight() later reads back the 72.
    running.Set(0, kl::DateTime{}, 72, 65, 12000);
    running.SetD1(1);
    running.SetTargets(kl::Targets{6, 9, 3500, 19, 22, 4200});
    running.CloseHourNow();  // an open hour that is part-way through
    const std::string saved = running.Serialize();

    std::string error;
    auto same = PedometerState::Parse(saved, &error);
    ASSERT_TRUE(same) << error;
    // Parsing and serializing again must reproduce the saved text exactly.
    EXPECT_EQ(same->Serialize(), saved);

    // 27h10m takes the clock from 15:30 to 18:40 the next day, past the 02:00 close of today's
    // day.
    m_clock.Advance(std::chrono::hours(27) + std::chrono::minutes(10));
    // Parsed at the later time, the state catches up on the records closed in between, so it
    // matches the running device once that has caught up through Now().
    auto later = PedometerState::Parse(saved, &error);
    ASSERT_TRUE(later) << error;
    running.Now();
    EXPECT_EQ(later->Serialize(), running.Serialize());
    EXPECT_EQ(later->NewestDayNumber(), 126);  // the 18th closed at 02:00 on the 19th
    EXPECT_EQ(later->Weight(), 72);
    EXPECT_EQ(later->D1(), 1);
    EXPECT_EQ(later->Targets().eveningTarget, 4200u);
    EXPECT_EQ(later->Serial(), "054100009911");
}

TEST_F(PedometerStateTest, AdvancingTheClockRecordsTheTimeInBetween) {
    PedometerState s(PedometerConfig{});
    const auto hours = s.NewestHourNumber(), days = s.NewestDayNumber();
    // Pushes the device clock 24 hours ahead of the fake PC clock, closing the 24 hours and the
    // one 02:00 day boundary passed on the way.
    s.AdvanceClock(24 * 3600);
    EXPECT_EQ(s.NewestDayNumber(), days + 1);
    EXPECT_EQ(s.NewestHourNumber(), hours + 24);
    EXPECT_EQ(s.Days().back().date, Day(2026, 3, 18));
    const kl::DateTime now = s.Now();
    EXPECT_EQ(now.day, 19);
    EXPECT_EQ(now.hour, 15);
    // The device's clock stays ahead of the PC's from then on.
    m_clock.Advance(std::chrono::hours(1));
    EXPECT_EQ(s.Now().hour, 16);
}

TEST_F(PedometerStateTest, StateTextThatIsNotOneIsRefused) {
    const std::string good = PedometerState(PedometerConfig{}).Serialize();
    // without drops a key's whole line: it cuts from the newline before the key up to the next
    // newline, so exactly one newline remains between the neighbouring lines.
    auto without = [&](const std::string& key) {
        const std::size_t at = good.find("\n" + key + " ");
        return good.substr(0, at) + good.substr(good.find('\n', at + 1));
    };
    // replaced changes only the first occurrence of the text.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another header", replaced("pedometer-sim state 1", "pedometer-sim state 2")},
        {"no serial line", without("serial")},
        {"key twice", good + "seed 5\n"},
        {"unknown key", good + "colour blue\n"},
        {"bad model", replaced("model QS541", "model QS999")},
        {"settings out of range", replaced("settings 60 70 10000 0", "settings 0 70 10000 0")},
        {"text in a number", replaced("settings 60", "settings x60")},
        {"gap in the days", good + "day 999 9000 1 1 1 1 1 1\n"},
        {"numbers not the newest", replaced("numbers ", "numbers 1")},
        // Loading such a clock would close records for hundreds of years, or overflow.
        {"clock 300 years ahead", replaced("clock-offset 0", "clock-offset 9467280000")},
        {"clock before 2000", replaced("clock-offset 0", "clock-offset -946728000")},
        {"offset at the end of its range",
         replaced("clock-offset 0", "clock-offset 9223372036854775807")},
    };
    // Every case must be refused, and with a non-empty reason.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(PedometerState::Parse(c.text, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST_F(PedometerStateTest, ConfigurationChecks) {
    struct Case {
        const char* what;
        void (*change)(PedometerConfig&);
    } cases[] = {
        {"model", [](PedometerConfig& c) { c.model = "QS999"; }},
        {"serial with a comma", [](PedometerConfig& c) { c.serial = "12,34"; }},
        {"serial too long", [](PedometerConfig& c) { c.serial = std::string(25, '1'); }},
        {"days", [](PedometerConfig& c) { c.days = -1; }},
        {"weight", [](PedometerConfig& c) { c.weight = 0; }},
        {"warranty", [](PedometerConfig& c) { c.warranty = "2027-01-01"; }},
        {"targets", [](PedometerConfig& c) { c.targets.eveningLast = 24; }},
    };
    std::string error;
    // Defaults pass, and each case changes one field of a default config, so each failure is due
    // to that field alone.
    EXPECT_TRUE(ValidateConfig(PedometerConfig{}, &error)) << error;
    for (const Case& c : cases) {
        PedometerConfig config;
        c.change(config);
        EXPECT_FALSE(ValidateConfig(config, &error)) << c.what;
    }
    // For every table model, the type text holds the name after its first character, and serial
    // characters 1 to 3 repeat the name from its third character on: QS543 needs 543 there.
    for (const ModelEntry& entry : kModelTable) {
        const char* model = entry.name;
        PedometerConfig config;
        config.model = model;
        PedometerState s(config);
        EXPECT_NE(s.TypeText().find(model, 1), std::string::npos);
        EXPECT_EQ(s.Serial().substr(1, 3), std::string(model).substr(2));
    }
}

}  // namespace
}  // namespace podrix::sim
