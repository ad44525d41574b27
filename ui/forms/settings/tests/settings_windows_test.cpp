/*
 * Drives the settings windows through Qt test input against the faked control, device and server
 * state of SettingsFixture. The fixture replaces the modal runner, so each form that opens is
 * recorded by its title and handed to an optional m_drive callback instead of blocking. ModalBoxes
 * records each message box and answers it with a preset answer. The tests cover the hub's greying
 * and hand-over, the personal form's field checks and off-thread save, the rule-driven target
 * lists, the time form's clock and zones, and the network form's stored credentials.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QThread>

#include "client/forms/settings/testing/settings_fakes.h"
#include "net/wire/messages.h"
#include "ui/forms/settings/network_settings_window.h"
#include "ui/forms/settings/personal_settings_window.h"
#include "ui/forms/settings/settings_hub_window.h"
#include "ui/forms/settings/time_settings_window.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/testing/qt_widgets_app.h"

namespace podrix::testing {
namespace {

using ui::CSettingsDialog;

class SettingsWindowsTest : public SettingsFixture {
protected:
    SettingsWindowsTest() {
        // The defaults describe a ready device that is not new, with the server reachable, a goal
        // of 10000, a weight of 60 and a stride of 70. WriteTempInit writes the same stride, goal
        // and weight along with the serial as one comma-separated line.
        m_control.m_Ready = 1;
        m_control.m_ServerOK = 1;
        m_control.m_UploadSuccess = 1;
        m_control.m_NewDevice = 0;
        m_control.m_UserGoal = "10000";
        m_control.m_UserWeight = "60";
        m_control.m_UserStride = 70;
        m_control.m_LastDeviceSerial = "0541S1";
        WriteTempInit("70,10000,60,0541S1\r\n");
        m_context.control = &m_control;
        m_context.device = &m_device;
        m_context.server = &m_server;
        // Every post to the reader is refused.
        m_context.postToReader = [](int) { return false; };
        // Clearing the boxes here means each test starts with an empty record.
        ui::ModalBoxes::ClearShownBoxes();
        // Every form that opens is recorded by its caption and handed to `m_drive`.
        ui::SetFormRunner([this](CSettingsDialog& form) {
            m_opened.push_back(form.windowTitle().toStdString());
            if (m_drive) m_drive(form);
            // The form gets 0 as its result without an event loop, so Run returns at once.
            return 0;
        });
    }
    // The runner installed above is removed when the fixture ends.
    ~SettingsWindowsTest() override { ui::SetFormRunner(nullptr); }

    void WriteConnectInfo(const std::string& model) {
        // The model is carried in the file name. HubHandsOverToTheFormOfTheModel writes one such
        // file per model to choose which personal form the hub opens.
        WriteFile(DataDir() + model + "_In_20240315.dat", "COM7,0541S1,20240315120000\r\n");
    }

    ui::SettingsContext m_context;
    std::vector<std::string> m_opened;
    std::function<void(CSettingsDialog&)> m_drive;
};

TEST_F(SettingsWindowsTest, HubGreysDeviceButtonsUntilAGoodCycle) {
    // The test runs once with m_NewDevice at 0 and once at 1. At 0 the three device buttons are
    // enabled and plain; at 1 they are disabled and grey. The network button stays enabled either
    // way.
    for (int newDevice : {0, 1}) {
        m_control.m_NewDevice = newDevice;
        m_opened.clear();
        ui::CPodrixSettingFormWindow hub(m_context, nullptr);
        hub.show();
        for (int id : {kIdHubTimeButton, kIdHubKivButton, kIdHubAccountButton}) {
            EXPECT_EQ(hub.Button(id)->isEnabled(), newDevice == 0);
            EXPECT_EQ(hub.Button(id)->Grey(), newDevice == 1);
        }
        EXPECT_TRUE(hub.Button(kIdHubNetworkButton)->isEnabled());
        QTest::mouseClick(hub.Button(kIdHubNetworkButton), Qt::LeftButton);
        // A click on a disabled button opens nothing, so with a new device only "网络设置" is
        // recorded.
        QTest::mouseClick(hub.Button(kIdHubTimeButton), Qt::LeftButton);
        const std::vector<std::string> opened =
            newDevice == 0 ? std::vector<std::string>{"网络设置", "时间设置"}
                           : std::vector<std::string>{"网络设置"};
        EXPECT_EQ(m_opened, opened);
    }
}

TEST_F(SettingsWindowsTest, HubHandsOverToTheFormOfTheModel) {
    for (const char* model : {"QS543", "QS510"}) {
        // A fresh data folder for each round leaves only this model's connection file in it.
        std::filesystem::remove_all(DataDir());
        std::filesystem::create_directories(DataDir());
        WriteConnectInfo(model);
        bool withTargets = false;
        m_drive = [&](CSettingsDialog& form) {
            auto* personal = dynamic_cast<ui::CPodrixKivSettingWindow*>(&form);
            ASSERT_NE(personal, nullptr);
            // Only "QS543" gets the rule list; "QS510" yields a personal form without it. Both
            // forms must show the goal 10000.
            withTargets = personal->Combo(kIdRuleList) != nullptr;
            EXPECT_EQ(personal->Edit(PersonalField::kGoal)->text(), "10000");
        };
        ui::CPodrixSettingFormWindow hub(m_context, nullptr);
        hub.show();
        QTest::mouseClick(hub.Button(kIdHubKivButton), Qt::LeftButton);
        EXPECT_EQ(withTargets, std::string(model) == "QS543") << model;
    }
    // The account button goes through the hook with the hub as parent; unset it opens nothing.
    QWidget* parentSeen = nullptr;
    // The hook records the parent it is given, which must be the hub itself.
    m_context.openBindMessageForm = [&](QWidget* parent) { parentSeen = parent; };
    ui::CPodrixSettingFormWindow hub(m_context, nullptr);
    QTest::mouseClick(hub.Button(kIdHubAccountButton), Qt::LeftButton);
    EXPECT_EQ(parentSeen, &hub);
}

TEST_F(SettingsWindowsTest, PersonalFormChecksOnLeavingAndSaves) {
    // This preset answer is used by the box that the refused goal brings up.
    ui::ModalBoxes::SetNextAnswer(QDialog::Accepted);
    ui::CPodrixKivSettingWindow form(m_context, false, {"70", "10000", "60"}, nullptr);
    form.show();
    QApplication::setActiveWindow(&form);
    QLineEdit* goal = form.Edit(PersonalField::kGoal);
    goal->setFocus();
    goal->selectAll();
    // Because the text was selected first, typing replaces "10000" with "16000" rather than
    // appending to it.
    QTest::keyClicks(goal, "16000");
    form.Edit(PersonalField::kWeight)->setFocus();  // leaving the goal: refused, restored
    QCoreApplication::processEvents();              // the check runs once the move is done
    ASSERT_FALSE(ui::ModalBoxes::ShownBoxes().empty());
    // Message 197 is shown, and the goal goes back to 10000.
    EXPECT_EQ(ui::ModalBoxes::ShownBoxes().back().text.toStdString(), MessageUtf8(197));
    EXPECT_EQ(goal->text(), "10000");

    QTest::keyClicks(form.Edit(PersonalField::kWeight), "5");  // 605: refused by the save
    form.Edit(PersonalField::kWeight)->setText("65");
    form.Logic().SetFieldText(PersonalField::kWeight, "65");
    ui::ModalBoxes::SetNextAnswer(QDialog::Accepted);
    QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
    // The save writes the weight of 65 into the device's init data and reports with a small box.
    EXPECT_EQ(m_device.init.m_weight, 65);
    EXPECT_EQ(ui::ModalBoxes::ShownBoxes().back().type, "small");
}

// A refused value is checked when the focus moves on to another field, never when a button,
// another window or the desktop takes the focus.
TEST_F(SettingsWindowsTest, FieldsAreCheckedOnlyWhenTheFocusMovesToAnotherField) {
    using Form = ui::CPodrixKivSettingWindow;
    // leave performs the focus change; checked says whether exactly one box must appear after it.
    struct Case {
        const char* what;
        bool target;  // the morning target under the custom rule, else the goal
        std::function<void(Form&, QWidget& elsewhere)> leave;
        bool checked;
    };
    const Case cases[] = {
        {"tab to the weight", false,
         [](Form& f, QWidget&) { f.Edit(PersonalField::kWeight)->setFocus(Qt::TabFocusReason); },
         true},
        {"click into the weight", false,
         [](Form& f, QWidget&) {
             QTest::mouseClick(f.Edit(PersonalField::kWeight), Qt::LeftButton);
         },
         true},
        {"tab from the target to the evening target", true,
         [](Form& f, QWidget&) { f.TargetEdit(false)->setFocus(Qt::TabFocusReason); }, true},
        {"cancel", false,
         [](Form& f, QWidget&) { QTest::mouseClick(f.CancelButton(), Qt::LeftButton); }, false},
        {"cancel from the target", true,
         [](Form& f, QWidget&) { QTest::mouseClick(f.CancelButton(), Qt::LeftButton); }, false},
        {"another window", false,
         [](Form&, QWidget& elsewhere) {
             elsewhere.show();
             QApplication::setActiveWindow(&elsewhere);
         },
         false},
        {"the desktop", true, [](Form&, QWidget&) { QApplication::setActiveWindow(nullptr); },
         false},
    };
    for (const Case& c : cases) {
        ui::ModalBoxes::ClearShownBoxes();
        ui::ModalBoxes::SetNextAnswer(QDialog::Accepted);
        // With newModel true the form has the rule list and the target edits.
        Form form(m_context, true, {"70", "10000", "60"}, nullptr);
        QWidget elsewhere;
        form.show();
        QApplication::setActiveWindow(&form);
        auto& targets = static_cast<CPodrixKivSetting&>(form.Logic()).Targets();
        QLineEdit* field = form.Edit(PersonalField::kGoal);
        const char* bad = "50000";  // above the goal's 30000
        if (c.target) {
            // The custom rule is the last entry in the rule list; choosing it makes the target
            // edits editable.
            targets.OnRuleChosen(form.Combo(kIdRuleList)->count() - 1);
            field = form.TargetEdit(true);
            bad = "9000";
        }
        // The focus enters the field by mouse, so only the way it leaves differs from one case to
        // the next.
        field->setFocus(Qt::MouseFocusReason);
        field->selectAll();
        QTest::keyClicks(field, bad);
        c.leave(form, elsewhere);
        QCoreApplication::processEvents();
        // In the cases that are not checked, no box appears and the refused text stays in the
        // field as typed.
        EXPECT_EQ(ui::ModalBoxes::ShownBoxes().size(), c.checked ? 1u : 0u) << c.what;
        if (!c.checked) {
            EXPECT_EQ(field->text().toStdString(), bad) << c.what;
        }
        // Clearing the answer here keeps an unused one from carrying over into the next case.
        ui::ModalBoxes::ClearNextAnswer();
    }
}

// The save writes the pedometer off the window's thread: the window goes on handling its events
// (here a call queued to it), shows the busy cursor and takes no second press meanwhile.
TEST_F(SettingsWindowsTest, SavingDoesNotFreezeTheForm) {
    ui::CPodrixKivSettingWindow form(m_context, false, {"70", "10000", "60"}, nullptr);
    form.show();
    int writes = 0, offThread = 0, windowAnswered = 0, busyCursor = 0, buttonsOff = 0;
    m_device.duringWrite = [&] {
        ++writes;
        // If the write ran on the window's thread, nothing is counted, so offThread stays 0 and
        // the test fails.
        if (QThread::currentThread() == form.thread()) return;  // the window would wait here
        ++offThread;
        // With BlockingQueuedConnection the writing thread waits until the window's thread runs
        // this lambda, which happens only if the window keeps handling its events during the save.
        // The click made inside it must not start a second write, so writes stays at 1.
        QMetaObject::invokeMethod(
            &form,
            [&] {
                ++windowAnswered;
                const QCursor* c = QApplication::overrideCursor();
                busyCursor += c != nullptr && c->shape() == Qt::BusyCursor ? 1 : 0;
                buttonsOff += !form.SaveButton()->isEnabled() && !form.CancelButton()->isEnabled();
                QTest::mouseClick(form.SaveButton(), Qt::LeftButton);  // refused while busy
            },
            Qt::BlockingQueuedConnection);
    };
    ui::ModalBoxes::SetNextAnswer(QDialog::Accepted);
    QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
    EXPECT_EQ(writes, 1) << "one save, one write";
    EXPECT_EQ(offThread, 1);
    EXPECT_EQ(windowAnswered, 1);
    EXPECT_EQ(busyCursor, 1);
    EXPECT_EQ(buttonsOff, 1);
    // The busy cursor is removed once the save is done.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(ui::ModalBoxes::ShownBoxes().back().type, "small") << "the outcome when done";
}

TEST_F(SettingsWindowsTest, TargetsFollowTheChosenRule) {
    ui::CPodrixKivSettingWindow form(m_context, true, {"70", "10000", "60"}, nullptr);
    form.show();
    QComboBox* rules = form.Combo(kIdRuleList);
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(rules->currentText(), "默认规则");
    EXPECT_FALSE(form.Combo(kIdMorningStart)->isEnabled());
    // The custom rule enables the lists and empties the targets.
    static_cast<CPodrixKivSetting&>(form.Logic()).Targets().OnRuleChosen(rules->count() - 1);
    EXPECT_TRUE(form.Combo(kIdMorningStart)->isEnabled());
    EXPECT_EQ(form.TargetEdit(true)->text(), "");
    // After start index 8 is chosen, the end list holds one entry, "13".
    static_cast<CPodrixKivSetting&>(form.Logic()).Targets().OnMorningStartChosen(8);
    EXPECT_EQ(form.Combo(kIdMorningEnd)->count(), 1);
    EXPECT_EQ(form.Combo(kIdMorningEnd)->currentText(), "13");
}

TEST_F(SettingsWindowsTest, TimeFormShowsClockAndZones) {
    m_control.m_ServerTime = "20240315120000";
    m_control.m_BindCheckTime = 1710504000;
    ui::CDlgTimeSetWindow form(m_context, nullptr);
    // The test waits for the logic's machine thread before reading the labels.
    form.Logic().JoinMachineThread();
    EXPECT_EQ(form.ShownDate(), "2024年03月15日");
    EXPECT_EQ(form.ShownTime(), "12:00:00");
    EXPECT_EQ(form.Continents()->currentText(), "亚洲");
    EXPECT_EQ(form.Zones()->currentText(), "(GMT+08) 北京");
    // Continent index 3 refills the zone list with 7 entries, selects the first and shifts the
    // shown time from 12:00:00 to 23:00:00.
    form.Logic().OnContinentChosen(3);
    EXPECT_EQ(form.Zones()->count(), 7);
    EXPECT_EQ(form.Zones()->currentIndex(), 0);
    EXPECT_EQ(form.ShownTime(), "23:00:00");
    // "关闭" ends the form without a calibration.
    form.show();
    QTest::mouseClick(form.CloseButton(), Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    // A result of 1 comes from CloseForm's done(1).
    EXPECT_EQ(form.result(), 1);
    EXPECT_TRUE(ui::ModalBoxes::ShownBoxes().empty()) << "no calibration asked";
}

TEST_F(SettingsWindowsTest, NetworkFormNeverShowsThePassword) {
    ui::CPodrixNetworkFormWindow form(m_context, nullptr);
    // By default no proxy is chosen, and the password is masked.
    EXPECT_TRUE(form.No()->isChecked());
    EXPECT_EQ(form.Password()->echoMode(), QLineEdit::Password);
    form.Yes()->setChecked(true);
    form.UserName()->setText("walker");
    form.Password()->setText("pw-1");
    QTest::mouseClick(form.OkButton(), Qt::LeftButton);
    // OK ends the form with result 166.
    EXPECT_EQ(form.result(), 166);
    // A second form reads the stored choice back: Yes and the user name are restored, the password
    // is empty, and only its placeholder shows text.
    ui::CPodrixNetworkFormWindow again(m_context, nullptr);
    EXPECT_TRUE(again.Yes()->isChecked());
    EXPECT_EQ(again.UserName()->text(), "walker");  // the stored name, the password never
    EXPECT_EQ(again.Password()->text(), "");
    EXPECT_FALSE(again.Password()->placeholderText().isEmpty());
    EXPECT_FALSE(again.ProxyNote()->text().isEmpty());  // which proxy address, if any
    again.No()->setChecked(true);
    // Choosing No empties the proxy note.
    EXPECT_TRUE(again.ProxyNote()->text().isEmpty());
}

}  // namespace
}  // namespace podrix::testing
