/*
 * Tests the old-model and new-model personal settings forms through the shared CPersonalSettings
 * interface, with fake device, server, view and clock. Each test builds a form with Make, types
 * into fields, then leaves a field or saves. It checks the boxes shown, the device records
 * written, the server calls, the control values and the temp init file. Together the tests fix the
 * field ranges, the retry count and the waits on device refusals, the rule call the new form sends
 * first, and what stays untouched when a step fails.
 */
#include "client/forms/settings/personal_settings.h"

#include <gtest/gtest.h>

#include <memory>

#include "client/forms/settings/testing/settings_fakes.h"

namespace podrix::testing {
namespace {

using Field = PersonalField;

class PersonalSettingsTest : public SettingsFixture {
protected:
    // The temp init file holds a serial that differs from m_LastDeviceSerial, so a save shows
    // which serial each form writes back. The old form writes the control's serial; the new form
    // keeps the file's.
    PersonalSettingsTest() {
        m_control.m_LastDeviceSerial = "0541A1B2C3D4";
        WriteTempInit("70,10000,60,0541TEMP0001\r\n");
    }
    // Both forms start from stride 70, goal 10000 and weight 60. Events from opening are cleared,
    // so each test sees only what its own steps cause.
    std::unique_ptr<CPersonalSettings> Make(bool newModel) {
        CPersonalSettings::Initial initial{"70", "10000", "60"};
        std::unique_ptr<CPersonalSettings> form;
        if (newModel) {
            form = std::make_unique<CPodrixKivSetting>(m_view, m_device, m_server, m_control,
                                                       initial, m_server.rules);
        } else {
            form = std::make_unique<CPodrixOldKivSetting>(m_view, m_device, m_server, m_control,
                                                          initial);
        }
        form->OnInitDialog();
        m_view.events.clear();
        return form;
    }
};

// Each row: form, field, text typed, accepted.
TEST_F(PersonalSettingsTest, FieldChecksAtTheirEdges) {
    struct Case {
        bool newModel;
        Field field;
        const char* text;
        // The expected refusal appears as the view event "box <id>/2".
        int refusal;  // 0: accepted
    } cases[] = {
        {false, Field::kGoal, "3000", 0},    {false, Field::kGoal, "15000", 0},
        {false, Field::kGoal, "16000", 197}, {false, Field::kGoal, "3500", 197},
        {false, Field::kGoal, "2000", 197},  {true, Field::kGoal, "16000", 0},
        {true, Field::kGoal, "30000", 0},    {true, Field::kGoal, "30500", 244},
        {true, Field::kGoal, "3500", 244},   {true, Field::kGoal, "31000", 244},
        {false, Field::kWeight, "19", 195},  {false, Field::kWeight, "20", 0},
        {true, Field::kWeight, "160", 0},    {true, Field::kWeight, "161", 195},
        {false, Field::kStride, "19", 196},  {false, Field::kStride, "120", 0},
        {true, Field::kStride, "121", 196},  {true, Field::kStride, "", 196},
        {false, Field::kWeight, "", 195},
    };
    // Old-form goals 3000 and 15000 pass, while 2000, 3500 and 16000 get 197. New-form goals 16000
    // and 30000 pass, while 3500, 30500 and 31000 get 244. Weight 19 (old), 161 (new) and empty
    // get 195; stride 19, 121 and empty get 196. A refused text is replaced by what the field held
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.newModel ? "new " : "old ") + c.text);
        auto form = Make(c.newModel);
        const std::string before = form->FieldText(c.field);
        form->SetFieldText(c.field, c.text);
        form->OnFieldLeft(c.field);
        if (c.refusal == 0) {
            EXPECT_TRUE(m_view.Boxes().empty());
            EXPECT_EQ(form->FieldText(c.field), c.text);
        } else {
            EXPECT_EQ(m_view.Boxes(),
                      (std::vector<std::string>{"box " + std::to_string(c.refusal) + "/2"}));
            EXPECT_EQ(form->FieldText(c.field), before);  // the initial text again
        }
    }
}

TEST_F(PersonalSettingsTest, OldFormSaveWritesDeviceValuesFileAndServer) {
    auto form = Make(false);
    form->SetFieldText(Field::kStride, "72");
    form->SetFieldText(Field::kGoal, "8000");
    form->SetFieldText(Field::kWeight, "65");
    // The fake clock measures the waits: the first device write comes 100 ms after the press, and
    // the whole save takes 1100 ms.
    const std::int64_t start = m_clock.TickMs();
    form->OnSave();

    // The clock read first goes back with the new values.
    ASSERT_EQ(m_device.initWrites.size(), 1u);
    EXPECT_STREQ(m_device.initWrites[0].m_date, "2024/03/15");
    EXPECT_STREQ(m_device.initWrites[0].m_time, "10:15:00");
    EXPECT_EQ(m_device.init.m_weight, 65);
    EXPECT_EQ(m_device.init.m_stride, 72);
    EXPECT_EQ(m_device.init.m_goal, 8000);
    EXPECT_EQ(m_device.writeTicks[0] - start, 100);
    EXPECT_EQ(m_clock.TickMs() - start, 1100);
    EXPECT_EQ(m_control.m_UserStride, 72);
    EXPECT_EQ(m_control.m_UserGoal, "8000");
    EXPECT_EQ(m_control.m_UserWeight, "65");
    // The old form writes the control's serial into the temp init file, not the serial the file
    // held.
    EXPECT_EQ(TempInit(), "72,8000,65,0541A1B2C3D4\r\n");
    // Synchronized carries goal, weight and stride, in that order.
    EXPECT_EQ(m_server.calls, (std::vector<std::string>{"Synchronized 8000 65 72"}));
    EXPECT_EQ(m_view.events, (std::vector<std::string>{"small 210", "close"}));
}

TEST_F(PersonalSettingsTest, OldFormWithUnreadableClockSendsEmptyClockTexts) {
    m_device.initReadable = false;
    auto form = Make(false);
    form->OnSave();
    ASSERT_EQ(m_device.initWrites.size(), 1u);
    EXPECT_STREQ(m_device.initWrites[0].m_date, "");
    EXPECT_STREQ(m_device.initWrites[0].m_time, "");
}

// Refusals of the pedometer: three are retried through, the fourth ends in 202 with nothing
// else changed.
TEST_F(PersonalSettingsTest, DeviceWriteRetries) {
    struct Case {
        bool newModel;
        int refusals;
        bool saved;
        int waitMs;
    } cases[] = {
        {false, 3, true, 100}, {false, 4, false, 100}, {true, 3, true, 500}, {true, 4, false, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.refusals) + (c.newModel ? " new" : " old"));
        // Each row resets the file, device, server calls, view and goal, since the form reads them
        // and the checks look at them.
        WriteTempInit("70,10000,60,0541TEMP0001\r\n");
        m_device = FakeSettingsDevice();
        m_server.calls.clear();
        m_view.closed = false;
        m_control.m_UserGoal = "10000";
        auto form = Make(c.newModel);
        form->SetFieldText(Field::kGoal, "9000");
        // Refusals are set after Make, so opening the form is not refused.
        m_device.refuseWrites = c.refusals;
        const std::int64_t start = m_clock.TickMs();
        form->OnSave();
        // Three refusals save on the fourth write. Four refusals stop at four writes with box 202.
        // The first write comes 100 ms after the press for the old form and 500 ms for the new
        // one.
        EXPECT_EQ(m_device.Count("SetInitData"), c.saved ? c.refusals + 1 : 4);
        EXPECT_EQ(m_device.writeTicks.front() - start, c.waitMs);
        if (c.saved) {
            EXPECT_EQ(m_control.m_UserGoal, "9000");
            EXPECT_EQ(m_view.events.back(), "close");
        } else {
            EXPECT_EQ(m_view.Boxes().back(), "box 202/2");
            EXPECT_FALSE(m_view.closed);
            EXPECT_EQ(m_control.m_UserGoal, "10000");
            EXPECT_EQ(TempInit(), "70,10000,60,0541TEMP0001\r\n");
            EXPECT_EQ(m_device.Count("SetDay3Night4"), 0);
            for (const auto& call : m_server.calls)
                EXPECT_EQ(call.rfind("Synchronized", 0), std::string::npos);
        }
    }
}

TEST_F(PersonalSettingsTest, NewFormSendsRuleThenWritesBothRecordsAndUsesItsSerial) {
    auto form = Make(true);
    form->SetFieldText(Field::kGoal, "20000");
    form->OnSave();
    ASSERT_GE(m_server.calls.size(), 2u);
    // The rule goes out before anything else; Synchronized follows with goal 20000, weight 60 and
    // stride 70.
    EXPECT_EQ(m_server.calls[0], "AddtionRule 5,6,7,8#3000;18,19,20,21,22,23#4000");
    EXPECT_EQ(m_server.calls[1], "Synchronized 20000 60 70");
    ASSERT_EQ(m_device.initWrites.size(), 1u);
    EXPECT_STREQ(m_device.initWrites[0].m_date, "");  // the clock stays as it is
    EXPECT_STREQ(m_device.targets.m_morningStart, "5");
    EXPECT_STREQ(m_device.targets.m_morningLast, "8");
    // The new form keeps the temp file's serial, unlike the old form.
    EXPECT_EQ(TempInit(), "70,20000,60,0541TEMP0001\r\n");
}

TEST_F(PersonalSettingsTest, NewFormRuleRefusedThreeTimesTouchesNothing) {
    auto form = Make(true);
    // Three refusals use all three attempts: box 161 and no device write.
    m_server.refuse = 3;
    form->OnSave();
    EXPECT_EQ(m_server.calls.size(), 3u);
    EXPECT_EQ(m_view.Boxes(), (std::vector<std::string>{"box 161/2"}));
    EXPECT_EQ(m_device.Count("SetInitData"), 0);
    m_server.refuse = 2;
    form->OnSave();  // a second press starts over, the third attempt goes through
    EXPECT_EQ(m_device.Count("SetInitData"), 1);
}

TEST_F(PersonalSettingsTest, WithoutPortNothingIsWritten) {
    for (bool newModel : {false, true}) {
        auto form = Make(newModel);
        // The port is cleared after Make, so the save itself checks it; it is set back for the
        // next round.
        g_PortName.clear();
        form->OnSave();
        EXPECT_EQ(m_view.events, (std::vector<std::string>{"box 163/2", "close"}));
        EXPECT_EQ(m_device.Count("SetInitData"), 0);
        g_PortName = "COM7";
    }
}

TEST_F(PersonalSettingsTest, SaveChecksTypedValuesAgain) {
    auto form = Make(false);
    // Typed but never left, 300 is still checked on save: box 195 and the field reset to the
    // initial 60.
    form->SetFieldText(Field::kWeight, "300");
    form->OnSave();
    EXPECT_EQ(m_view.Boxes(), (std::vector<std::string>{"box 195/2"}));
    EXPECT_EQ(form->FieldText(Field::kWeight), "60");
    EXPECT_EQ(m_device.Count("SetInitData"), 0);
}

TEST_F(PersonalSettingsTest, UnwritableTempInitFileStillReportsTheSave) {
    // A file takes the place of the data folder path, so the temp init file cannot be written. The
    // save is still reported with 210 and close, and the server call is still made.
    std::filesystem::remove_all(DataDir());
    WriteFile(DataDir().substr(0, DataDir().size() - 1), "not a folder");
    auto form = Make(false);
    form->OnSave();
    EXPECT_EQ(m_view.events, (std::vector<std::string>{"small 210", "close"}));
    EXPECT_EQ(m_server.calls.size(), 1u);
}

}  // namespace
}  // namespace podrix::testing
