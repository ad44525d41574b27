/*
 * Tests CDay3Night4Part against the fake pedometer and recording view: rule text and record
 * conversion, which rule opening selects, hour list refilling, target checks and the checks before
 * saving. The fixture gives it two server rules, so the rule list holds the default, these two and
 * custom at indices 0 to 3.
 */
#include "client/forms/settings/day3night4_part.h"

#include <gtest/gtest.h>

#include "client/forms/settings/testing/settings_fakes.h"

namespace podrix::testing {
namespace {

// Arguments are morning start, end and target, then evening start, end and target; ends are
// exclusive hours, as RuleText shows.
RuleEntry Rule(int ms, int me, int mt, int es, int ee, int et) {
    RuleEntry r;
    r.m_MorningStart = ms;
    r.m_MorningEnd = me;
    r.m_MorningTarget = mt;
    r.m_EveningStart = es;
    r.m_EveningEnd = ee;
    r.m_EveningTarget = et;
    return r;
}

class Day3Night4Test : public SettingsFixture {
protected:
    Day3Night4Test() : m_part(m_view, m_device) {
        m_rules.push_back({"walk", Rule(6, 9, 3000, 18, 21, 4000)});
        m_rules.push_back({"run", Rule(7, 8, 5000, 19, 20, 6000)});
    }
    // Puts the rule on the pedometer as a record before Fill, so Fill reads it back through
    // GetDay3Night4.
    void Open(const RuleEntry& onDevice) {
        m_device.targets = CDay3Night4Part::ToRecord(onDevice);
        m_part.Fill(m_rules);
    }
    std::vector<int> Selected() const {
        return {m_part.MorningStart().selected, m_part.MorningEnd().selected,
                m_part.EveningStart().selected, m_part.EveningEnd().selected};
    }

    std::vector<ActiveRule> m_rules;
    CDay3Night4Part m_part;
};

TEST_F(Day3Night4Test, RuleTextAndRecord) {
    // Hours run from start up to end minus one: the default's 5 to 9 lists 5,6,7,8, and Rule(5, 6,
    // …, 23, 24, …) lists only 5 and 23; the record stores that last hour as text.
    EXPECT_EQ(CDay3Night4Part::RuleText(CDay3Night4Part::DefaultRule()),
              "5,6,7,8#3000;18,19,20,21,22,23#4000");
    EXPECT_EQ(CDay3Night4Part::RuleText(Rule(5, 6, 3000, 23, 24, 4000)), "5#3000;23#4000");
    const DAY3NIGHT4 r = CDay3Night4Part::ToRecord(CDay3Night4Part::DefaultRule());
    EXPECT_STREQ(r.m_morningStart, "5");
    EXPECT_STREQ(r.m_morningLast, "8");
    EXPECT_STREQ(r.m_eveningStart, "18");
    EXPECT_STREQ(r.m_eveningLast, "23");
    EXPECT_TRUE(CDay3Night4Part::FromRecord(r).SameNumbers(CDay3Night4Part::DefaultRule()));
}

// What the pedometer holds decides the rule shown and whether the controls take input.
TEST_F(Day3Night4Test, OpeningMatchesTheRules) {
    struct Case {
        RuleEntry onDevice;
        int rule;  // list index: 0 default, 1-2 the server's, 3 custom
        bool enabled;
    } cases[] = {
        {CDay3Night4Part::DefaultRule(), 0, false},
        {Rule(5, 9, 3100, 18, 24, 4000), 3, true},
        {Rule(6, 9, 3000, 18, 21, 4000), 1, false},
        {Rule(7, 8, 5000, 19, 20, 6000), 2, false},
    };
    for (const Case& c : cases) {
        Open(c.onDevice);
        EXPECT_EQ(m_part.SelectedRule(), c.rule);
        EXPECT_EQ(m_part.ControlsEnabled(), c.enabled);
        EXPECT_EQ(m_part.MorningStart().Text(), std::to_string(c.onDevice.m_MorningStart));
        EXPECT_EQ(m_part.EveningEnd().Text(), std::to_string(c.onDevice.m_EveningEnd));
        EXPECT_EQ(m_part.MorningTarget(), std::to_string(c.onDevice.m_MorningTarget));
    }
    ASSERT_EQ(m_part.Rules().size(), 4u);
    EXPECT_EQ(m_part.Rules().front().name, "默认规则");
    EXPECT_EQ(m_part.Rules().back().name, "自定义规则");
}

// An unreadable pedometer still fills the part: custom is chosen, no hour list has a selection and
// the target shows 0.
TEST_F(Day3Night4Test, UnreadablePedometerOpensOnCustomWithNothingSelected) {
    m_device.targetsReadable = false;
    m_part.Fill(m_rules);
    EXPECT_EQ(m_device.Count("GetDay3Night4"), 2);  // all zero: read once more
    EXPECT_EQ(m_part.SelectedRule(), 3);
    EXPECT_EQ(Selected(), (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(m_part.MorningTarget(), "0");
}

TEST_F(Day3Night4Test, WithoutPortTheFallbackHasEveningFrom16) {
    g_PortName.clear();
    m_part.Fill(m_rules);
    // Without a port, Fill shows string 163 instead of reading and falls back to a custom rule
    // whose evening starts at 16.
    EXPECT_EQ(m_view.Boxes(), (std::vector<std::string>{"box 163/2"}));
    EXPECT_EQ(m_part.EveningStart().Text(), "16");
    EXPECT_EQ(m_part.SelectedRule(), 3);
    EXPECT_EQ(m_device.Count("GetDay3Night4"), 0);
}

TEST_F(Day3Night4Test, ChoosingRulesRefillsAndLocks) {
    Open(Rule(5, 9, 3100, 18, 24, 4000));
    m_part.OnMorningStartChosen(8);  // 12: only 13 is left
    EXPECT_EQ(m_part.MorningEnd().items, (std::vector<int>{13}));
    // Choosing a server rule refills the end lists to full length, copies that rule's hours and
    // targets in, then locks the controls.
    m_part.OnRuleChosen(2);
    EXPECT_FALSE(m_part.ControlsEnabled());
    EXPECT_EQ(m_part.MorningEnd().items.size(), 10u);  // full again
    EXPECT_EQ(m_part.MorningStart().Text(), "7");
    EXPECT_EQ(m_part.MorningEnd().Text(), "8");
    EXPECT_EQ(m_part.EveningTarget(), "6000");
    // Custom unlocks the controls, clears the target text and moves focus to control 1055, with
    // the hour indices the test expects.
    m_part.OnRuleChosen(3);
    EXPECT_TRUE(m_part.ControlsEnabled());
    EXPECT_EQ(Selected(), (std::vector<int>{1, 5, 5, 11}));
    EXPECT_EQ(m_part.MorningTarget(), "");
    EXPECT_EQ(m_view.events.back(), "focus 1055");
    // Back on the default rule the controls lock again and its 3000 morning target returns.
    m_part.OnRuleChosen(0);
    EXPECT_FALSE(m_part.ControlsEnabled());
    EXPECT_EQ(m_part.MorningTarget(), "3000");
}

TEST_F(Day3Night4Test, HourListRefilling) {
    Open(Rule(5, 9, 3100, 18, 24, 4000));
    struct Case {
        bool morning;
        int startIndex;
        std::vector<int> ends;
    } cases[] = {{true, 0, {5, 6, 7, 8, 9, 10, 11, 12, 13}},
                 {true, 8, {13}},
                 {true, 9, {}},
                 {false, 0, {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
                 {false, 10, {24}},
                 {false, 11, {}}};
    for (const Case& c : cases) {
        if (c.morning) {
            m_part.OnMorningStartChosen(c.startIndex);
            EXPECT_EQ(m_part.MorningEnd().items, c.ends);
            EXPECT_EQ(m_part.MorningEnd().selected, c.ends.empty() ? -1 : 0);
        } else {
            m_part.OnEveningStartChosen(c.startIndex);
            EXPECT_EQ(m_part.EveningEnd().items, c.ends);
        }
    }
}

TEST_F(Day3Night4Test, TargetCheck) {
    Open(Rule(5, 9, 3100, 18, 24, 4000));
    // A refused text brings box 245/2 and puts 5000 into the morning target; the cases show 2900
    // and 8100 outside the range and 3050 off its step.
    for (const char* refused : {"2900", "8100", "3050", ""}) {
        m_view.events.clear();
        m_part.OnTargetLeft(true, refused);
        EXPECT_EQ(m_view.Boxes(), (std::vector<std::string>{"box 245/2"})) << refused;
        EXPECT_EQ(m_part.MorningTarget(), "5000");
    }
    for (const char* accepted : {"3000", "8000", "5500"}) {
        m_view.events.clear();
        m_part.OnTargetLeft(false, accepted);
        EXPECT_TRUE(m_view.Boxes().empty()) << accepted;
        EXPECT_EQ(m_part.EveningTarget(), accepted);
    }
}

TEST_F(Day3Night4Test, SaveChecks) {
    Open(Rule(5, 9, 3100, 18, 24, 4000));
    m_part.OnMorningStartChosen(9);  // 13: no end left
    m_view.events.clear();
    // With no end hour the save fails with box 240/2 and focus on control 1059.
    EXPECT_FALSE(m_part.CheckForSave());
    EXPECT_EQ(m_view.events, (std::vector<std::string>{"box 240/2", "focus 1059"}));

    m_part.OnMorningStartChosen(1);
    m_part.SetTargetText(true, "");
    m_part.SetTargetText(false, "");
    m_view.events.clear();
    EXPECT_FALSE(m_part.CheckForSave());
    // With both targets empty there is one box 239/2, then focus moves to each target control in
    // turn.
    EXPECT_EQ(m_view.events, (std::vector<std::string>{"box 239/2", "focus 1055", "focus 1056"}));

    m_part.SetTargetText(true, "3500");
    m_part.SetTargetText(false, "9000");  // typed, not yet checked
    m_view.events.clear();
    EXPECT_FALSE(m_part.CheckForSave());
    // The save checks the targets again, so 9000, never checked when the edit was left, is refused
    // here with box 245/2.
    EXPECT_EQ(m_view.Boxes(), (std::vector<std::string>{"box 245/2"}));

    m_part.SetTargetText(false, "4500");
    auto rule = m_part.CheckForSave();
    ASSERT_TRUE(rule);
    // Morning start index 1 is hour 5 with the first end 6, hence "5"; the evening keeps the
    // opened 18 to 24.
    EXPECT_EQ(CDay3Night4Part::RuleText(*rule), "5#3500;18,19,20,21,22,23#4500");
}

}  // namespace
}  // namespace podrix::testing
