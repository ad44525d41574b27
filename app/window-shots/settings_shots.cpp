// The settings forms for podrix-window-shots: the hub (device buttons working and grey), both
// pedometer settings forms, the time form and the network form, over a stand-in pedometer and
// server.

#include "app/window-shots/settings_shots.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "client/globals.h"
#include "foundation/clock.h"
#include "ui/forms/settings/network_settings_window.h"
#include "ui/forms/settings/personal_settings_window.h"
#include "ui/forms/settings/settings_hub_window.h"
#include "ui/forms/settings/time_settings_window.h"
#include "ui/widgets/fit_check.h"

namespace {

// Answers every device call with fixed values. Each read resets its struct to value-initialized
// before filling a few fields, so the other fields are zero. Writes and saves report success and
// keep nothing.
class ShownDevice : public podrix::ISettingsDevice {
public:
    bool GetInitData(int, CommHosuInitInfo& info) override {
        info = CommHosuInitInfo{};
        std::strcpy(info.m_date, "2024/03/15");
        std::strcpy(info.m_time, "08:30:00");
        return true;
    }
    bool SetInitData(int, const CommHosuInitInfo&) override { return true; }
    // Morning and evening start and last hours are given as text, and the targets as numbers.
    bool GetDay3Night4(int, DAY3NIGHT4& t) override {
        t = DAY3NIGHT4{};
        std::strcpy(t.m_morningStart, "6");
        std::strcpy(t.m_morningLast, "8");
        t.m_morningTarget = 3500;
        std::strcpy(t.m_eveningStart, "19");
        std::strcpy(t.m_eveningLast, "21");
        t.m_eveningTarget = 4500;
        return true;
    }
    bool SetDay3Night4(int, const DAY3NIGHT4&) override { return true; }
    bool GetMachineData_New(int, MachineInfo& info) override {
        info = MachineInfo{};
        std::strcpy(info.m_typeText, "0bd202QS541");
        return true;
    }
    bool SaveHourData(int) override { return true; }
    bool SaveDayData(int) override { return true; }
};

// Gives one active rule and a fixed time zone number and text. The setters report success or do
// nothing.
class ShownServer : public podrix::ISettingsServer {
public:
    int OnSynchronized(int, int, int, int) override { return 0; }
    bool SetAddtionRule(const podrix::RequestHeader&, const podrix::WideString&) override {
        return true;
    }
    bool setTimeZone(const podrix::RequestHeader&, const podrix::WideString&) override {
        return true;
    }
    std::vector<podrix::ActiveRule> ActiveRules() override {
        podrix::ActiveRule walk;
        walk.m_Name = "Spring walk";
        walk.m_Rule.m_MorningStart = 6;
        walk.m_Rule.m_MorningEnd = 9;
        walk.m_Rule.m_MorningTarget = 3000;
        walk.m_Rule.m_EveningStart = 18;
        walk.m_Rule.m_EveningEnd = 21;
        walk.m_Rule.m_EveningTarget = 4000;
        return {walk};
    }
    int TimeZone() override { return 8; }
    std::string TimeZoneText() override { return "Asia"; }
    void SetTimeZone(int, const std::string&) override {}
};

// Prints every edit or list item of `w` that does not fit; false when one does not.
bool Fits(const QWidget& w, const QString& name) {
    // Each entry returned by the fit check is printed with the form's name, so one form can report
    // several problems.
    const QStringList bad = podrix::ui::ContentsThatDoNotFit(&w);
    for (const QString& b : bad) std::printf("%s in %s\n", qPrintable(b), qPrintable(name));
    return bad.isEmpty();
}

// The widget is shown before grab so that it is laid out. Fits is evaluated first in the return,
// so its lines are printed even when the PNG could not be saved.
bool Shot(QWidget& w, const QDir& dir, const QString& name) {
    w.show();
    const QString path = dir.filePath(name + ".png");
    const bool ok = w.grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return Fits(w, name) && ok;
}

}  // namespace

// The context points at the local device and server, so every form is built and destroyed inside
// this call. Globals and control fields are set first because the forms read them when they are
// built.
bool SaveSettingsShots(const QDir& dir, QWidget* mainWindow, podrix::CPodrixControl& control) {
    ShownDevice device;
    ShownServer server;
    podrix::g_PortName = "COM9";
    control.m_UserGoal = "10000";
    control.m_UserWeight = "60";
    control.m_UserStride = 70;
    control.m_ServerTime = "20240315083000";
    // The bind check time is the Clock's current time, counted in whole seconds since the epoch.
    control.m_BindCheckTime = std::chrono::duration_cast<std::chrono::seconds>(
                                  podrix::Clock::Instance().Now().time_since_epoch())
                                  .count();
    podrix::ui::SettingsContext context;
    context.control = &control;
    context.device = &device;
    context.server = &server;
    context.mainDialog = mainWindow;

    bool ok = true;
    // Two hub pictures. ready=true sets m_UploadSuccess to 1 and saves "settings-hub"; false sets
    // it to 0 and saves "settings-hub-grey". The other flags are reset on each pass.
    for (bool ready : {true, false}) {
        control.m_Ready = 1;
        control.m_ServerOK = 1;
        control.m_UploadSuccess = ready ? 1 : 0;
        control.m_NewDevice = 0;
        podrix::ui::CPodrixSettingFormWindow hub(context, mainWindow);
        // Writing Shot before `&& ok` keeps every shot running after an earlier failure.
        ok = Shot(hub, dir, ready ? "settings-hub" : "settings-hub-grey") && ok;
    }
    {
        // The three strings repeat the stride, goal and weight set on control above. The bool is
        // the only difference from the next form.
        podrix::ui::CPodrixKivSettingWindow form(context, false, {"70", "10000", "60"}, mainWindow);
        ok = Shot(form, dir, "settings-personal-old") && ok;
    }
    {
        podrix::ui::CPodrixKivSettingWindow form(context, true, {"70", "10000", "60"}, mainWindow);
        ok = Shot(form, dir, "settings-personal-new") && ok;
    }
    {
        podrix::ui::CDlgTimeSetWindow form(context, mainWindow);
        form.Logic().JoinMachineThread();
        ok = Shot(form, dir, "settings-time") && ok;
        // Every continent's zones, the longest of all among them.
        const int shown = form.Continents()->currentIndex();
        for (int i = 0; i < form.Continents()->count(); ++i) {
            form.Logic().OnContinentChosen(i);
            ok = Fits(form, QStringLiteral("settings-time, continent %1").arg(i)) && ok;
        }
        form.Logic().OnContinentChosen(shown);
    }
    {
        podrix::ui::CPodrixNetworkFormWindow form(context, mainWindow);
        ok = Shot(form, dir, "settings-network") && ok;
    }
    {  // "是" with a user name: the line says which proxy address is used
        podrix::ui::CPodrixNetworkFormWindow form(context, mainWindow);
        // The radio button is ticked and a user name filled in before the picture is taken.
        form.Yes()->setChecked(true);
        form.UserName()->setText(QStringLiteral("walker"));
        ok = Shot(form, dir, "settings-network-proxy") && ok;
    }
    // The port name set at the start is cleared so that code running after these shots does not
    // see it.
    podrix::g_PortName.clear();
    // False when any picture could not be written or any content did not fit.
    return ok;
}
