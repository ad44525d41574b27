// Fakes of the settings forms' pedometer, server and view, and a fixture with a data folder of
// its own, a fake clock and a control object over fakes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/control/podrix_control.h"
#include "client/control/testing/control_fakes.h"
#include "client/forms/settings/settings_services.h"
#include "client/globals.h"
#include "foundation/clock.h"
#include "foundation/testing/temp_dir.h"

namespace podrix::testing {

// A pedometer that records what it was asked and refuses writes while `refuseWrites` > 0.
class FakeSettingsDevice : public ISettingsDevice {
public:
    CommHosuInitInfo init{};
    DAY3NIGHT4 targets{};
    MachineInfo machine{};
    bool initReadable = true;
    bool targetsReadable = true;
    bool machineReadable = true;
    // One counter serves both SetInitData and SetDay3Night4, so refusals set for one kind of write
    // can be used up by the other.
    int refuseWrites = 0;  // SetInitData and SetDay3Night4 fail this many times
    // Names of every call except GetMachineData_New, in order; Count tallies them.
    std::vector<std::string> calls;
    std::vector<CommHosuInitInfo> initWrites;
    // Recorded even for refused writes, so tests can measure the spacing between attempts.
    std::vector<std::int64_t> writeTicks;  // the fake clock's tick at each write
    // Runs before the tick is taken, so a hook that advances the fake clock shows up in
    // writeTicks.
    std::function<void()> duringWrite;     // runs inside each SetInitData

    // Seeds readable values, so a form opened without setup finds a plausible pedometer; the
    // targets equal what CDay3Night4Part::ToRecord writes for the default rule.
    FakeSettingsDevice() {
        std::strcpy(init.m_date, "2024/03/15");
        std::strcpy(init.m_time, "10:15:00");
        init.m_weight = 60;
        init.m_stride = 70;
        init.m_goal = 10000;
        // The default rule, as a new pedometer holds it.
        std::strcpy(targets.m_morningStart, "5");
        std::strcpy(targets.m_morningLast, "8");
        targets.m_morningTarget = 3000;
        std::strcpy(targets.m_eveningStart, "18");
        std::strcpy(targets.m_eveningLast, "23");
        targets.m_eveningTarget = 4000;
    }
    bool GetInitData(int, CommHosuInitInfo& info) override {
        calls.push_back("GetInitData");
        if (!initReadable) return false;
        info = init;
        return true;
    }
    bool SetInitData(int, const CommHosuInitInfo& info) override {
        calls.push_back("SetInitData");
        // Runs before the refusal check, so the hook fires on refused attempts too.
        if (duringWrite) duringWrite();
        writeTicks.push_back(Clock::Instance().TickMs());
        if (refuseWrites > 0) {
            --refuseWrites;
            return false;
        }
        initWrites.push_back(info);
        // An empty date or time keeps the stored one, so a write can change only weight, stride
        // and goal; those three numbers are replaced on every accepted write.
        if (info.m_date[0] != '\0') std::memcpy(init.m_date, info.m_date, sizeof init.m_date);
        if (info.m_time[0] != '\0') std::memcpy(init.m_time, info.m_time, sizeof init.m_time);
        init.m_weight = info.m_weight;
        init.m_stride = info.m_stride;
        init.m_goal = info.m_goal;
        return true;
    }
    bool GetDay3Night4(int, DAY3NIGHT4& t) override {
        calls.push_back("GetDay3Night4");
        if (!targetsReadable) return false;
        t = targets;
        return true;
    }
    // Unlike SetInitData it records no tick and runs no hook.
    bool SetDay3Night4(int, const DAY3NIGHT4& t) override {
        calls.push_back("SetDay3Night4");
        if (refuseWrites > 0) {
            --refuseWrites;
            return false;
        }
        targets = t;
        return true;
    }
    // Not logged in calls, so Count and call-order checks see only the other device calls.
    bool GetMachineData_New(int, MachineInfo& info) override {
        if (!machineReadable) return false;
        info = machine;
        return true;
    }
    bool SaveHourData(int) override {
        calls.push_back("SaveHourData");
        return true;
    }
    bool SaveDayData(int) override {
        calls.push_back("SaveDayData");
        return true;
    }
    int Count(const std::string& name) const {
        int n = 0;
        for (const auto& c : calls) n += c == name ? 1 : 0;
        return n;
    }
};

class FakeSettingsServer : public ISettingsServer {
public:
    // Shared by SetAddtionRule and setTimeZone; OnSynchronized ignores it and always answers 0.
    int refuse = 0;  // the next settings commands refused
    std::vector<ActiveRule> rules;
    int timeZone = 8;
    std::string timeZoneText = "Asia";
    std::vector<std::string> calls;

    // Logs the numbers as decimal text, e.g. "Synchronized 10000 60 70".
    int OnSynchronized(int, int goal, int weight, int stride) override {
        calls.push_back("Synchronized " + std::to_string(goal) + " " + std::to_string(weight) +
                        " " + std::to_string(stride));
        return 0;
    }
    bool SetAddtionRule(const RequestHeader&, const WideString& rule) override {
        calls.push_back("AddtionRule " + WideToUtf8(rule));
        return Answer();
    }
    bool setTimeZone(const RequestHeader&, const WideString& zone) override {
        calls.push_back("SetTimezone " + WideToUtf8(zone));
        return Answer();
    }
    std::vector<ActiveRule> ActiveRules() override { return rules; }
    int TimeZone() override { return timeZone; }
    std::string TimeZoneText() override { return timeZoneText; }
    // Stores the values locally and logs nothing, unlike setTimeZone, which only logs and answers.
    void SetTimeZone(int offset, const std::string& key) override {
        timeZone = offset;
        timeZoneText = key;
    }

private:
    bool Answer() {
        if (refuse > 0) {
            --refuse;
            return false;
        }
        return true;
    }
};

class RecordingFormView : public ISettingsFormView {
public:
    std::vector<std::string> events;
    bool answerOk = true;
    bool closed = false;

    // Each event is a short text such as "box 163/2", so tests compare whole sequences as strings.
    void ShowMessageBox(int id, int kind) override {
        events.push_back("box " + std::to_string(id) + "/" + std::to_string(kind));
    }
    void ShowSmallBox(int id) override { events.push_back("small " + std::to_string(id)); }
    void ShowMessageText(const std::string& text, int kind) override {
        events.push_back("text " + text + "/" + std::to_string(kind));
    }
    void ShowSystemBox(const std::string& text) override { events.push_back("system " + text); }
    bool AskOkCancel(const std::string&, const std::string& text) override {
        events.push_back("ask " + text);
        return answerOk;
    }
    void CloseForm() override {
        closed = true;
        events.push_back("close");
    }
    // Refresh leaves no event; RunLongStep is not overridden, so long steps run at once on the
    // test thread.
    void Refresh() override {}
    void FocusControl(int id) override { events.push_back("focus " + std::to_string(id)); }

    // Keeps only the shown boxes (box, small, text, system) by prefix and drops focus, ask and
    // close events, so message checks ignore focus moves.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.rfind("box", 0) == 0 || e.rfind("small", 0) == 0 || e.rfind("text", 0) == 0 ||
                e.rfind("system", 0) == 0)
                out.push_back(e);
        }
        return out;
    }
};

// A data folder, UTC, a fake clock at 2024-03-15 12:00:00 and a control object over fakes.
class SettingsFixture : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so m_dir exists before m_data reads its path,
    // and the fakes exist before m_control takes their addresses.
    SettingsFixture()
        : m_tz("TZ", "UTC"),
          m_data("XDG_DATA_HOME", m_dir.Path().c_str()),
          m_clock(Clock::TimePoint(std::chrono::seconds(1710504000))),
          m_scopedClock(m_clock),
          m_control(&m_controlServer, &m_pedometer, &m_desktop) {
        ::tzset();
        // Creates the data folder before any test writes the temp init file into it.
        std::filesystem::create_directories(DataDir());
        // Globals are reset first, then the app folder, port COM7 and g_KivType 5 are set, so
        // every test starts from the same values; the destructor resets them again.
        ResetMainGlobals();
        g_AppDataDir = (m_dir.Path() / "Podrix").string();
        g_PortName = "COM7";
        g_KivType = 5;
    }
    ~SettingsFixture() override {
        ResetMainGlobals();
        ::tzset();
    }

    // The trailing slash lets file names be appended directly, as WriteTempInit and TempInit do.
    std::string DataDir() const { return (m_dir.Path() / "Podrix" / "data").string() + "/"; }
    void WriteTempInit(const std::string& line) {
        WriteFile(DataDir() + "podrixComTempInitInfo.dat", line);
    }
    std::string TempInit() const { return ReadFile(DataDir() + "podrixComTempInitInfo.dat"); }

    TempDir m_dir;
    ScopedEnv m_tz;
    ScopedEnv m_data;
    FakeClock m_clock;
    ScopedClock m_scopedClock;
    FakeServer m_controlServer;
    FakePedometer m_pedometer;
    FakeDesktop m_desktop;
    CPodrixControl m_control;
    FakeSettingsDevice m_device;
    FakeSettingsServer m_server;
    RecordingFormView m_view;
};

}  // namespace podrix::testing
