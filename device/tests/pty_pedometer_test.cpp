// The library against a virtual pedometer on a real pseudo-terminal, found by the port search.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "device/hosu_operation.h"
#include "device/port_search.h"
#include "device/serial_link.h"
#include "device/testing/pedometer_sim.h"
#include "foundation/testing/temp_dir.h"
#include "platform/device_monitor.h"

namespace podrix::testing {
namespace {

// Runs the library against a simulated pedometer on a pseudo-terminal. Plug turns throttling off
// so transfers run at full speed, and it fails the test if the simulator cannot start.
class PtyPedometerTest : public ::testing::Test {
protected:
    std::unique_ptr<sim::PedometerSim> Plug(sim::SimOptions options) {
        options.throttle = false;
        auto s = std::make_unique<sim::PedometerSim>(options);
        std::string error;
        EXPECT_TRUE(s->Start(&error)) << error;
        return s;
    }

    // Declared before m_runtime, so the directory exists before its path is put into the
    // environment.
    TempDir m_dir;
    // Points XDG_RUNTIME_DIR at this test's temporary directory while the fixture lives.
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_dir.Path().c_str()};
};

TEST_F(PtyPedometerTest, SearchFindsTheBridgeAndEveryCallWorks) {
    sim::SimOptions options;
    // 130 days of history is more than the 35 day records and 3000 hour records read below, so
    // both buffers fill exactly.
    options.device.days = 130;
    auto sim = Plug(options);
    char portText[16] = {};
    int type = 0;
    ASSERT_TRUE(SerchDeviceswithoutHWND(portText, type));
    EXPECT_EQ(portText, sim->PortText());
    // The type is expected to stay 0, so the default simulated port name must set no model.
    EXPECT_EQ(type, 0);
    const int port = platform::ParsePortText(portText);

    CHosuOperation op;
    MachineInfo machine{};
    ASSERT_TRUE(op.GetMachineData(1, 2, "QS5XX", port, machine));
    ASSERT_TRUE(op.GetMachineData_New(1, 2, "QS5XX", port, machine));
    // The machine's type text must identify as code 4, the QS541 code in the model table.
    EXPECT_EQ(IdentifyModel(machine.m_typeText), 4);
    CommHosuInitInfo init{};
    ASSERT_TRUE(op.GetInitData(1, port, init));
    init.m_goal = 9000;
    // The new goal is written to the device and then read back from the simulator's own state.
    ASSERT_TRUE(op.SetInitData(1, port, init));
    EXPECT_EQ(sim->WithState([](sim::PedometerState& s) { return s.Goal(); }), 9000);

    std::vector<CommhosuInfo> days(35), hours(3000);
    int dayCount = 0, hourCount = 0, lastDay = -1, lastHour = -1;
    // The start stamps sit earlier than any simulated record, so each read asks for everything.
    char t1[32] = "19000101", t2[32] = "19000101";
    ASSERT_TRUE(op.GetDataNew(machine.m_serial, port, days.data(), dayCount, 1, lastDay, t1,
                              "00:00:00", "", "QS541"));
    ASSERT_TRUE(op.GetDataNew(machine.m_serial, port, hours.data(), hourCount, 0, lastHour, t2,
                              "00:00:00", "", "QS541"));
    EXPECT_EQ(dayCount, 35);
    EXPECT_EQ(hourCount, 3000);
    // After a read, lastHour holds the number of the last record returned.
    EXPECT_EQ(lastHour, hours[2999].m_int5HourNumber);
    // Closes the current hour on the device, so one new hour record exists past lastHour.
    ASSERT_TRUE(op.SaveHourData(1, port));
    int count = -1;
    ASSERT_TRUE(op.GetDataNew(machine.m_serial, port, hours.data(), count, 0, lastHour, t2,
                              "00:00:00", "", "QS541"));
    EXPECT_EQ(count, 1);  // just the hour closed now
    // 3000 hour records take more than 8 bytes each on the wire.
    EXPECT_GT(op.BytesReceived(), 3000u * 8);
}

TEST_F(PtyPedometerTest, ModelInTheFriendlyNameSetsTheTypeCode) {
    sim::SimOptions options;
    options.device.model = "QS530";
    options.description = "USB QS530 Pedometer";
    options.portNumber = 12;
    auto sim = Plug(options);
    char portText[16] = {};
    int type = 0;
    ASSERT_TRUE(SerchDeviceswithoutHWND(portText, type));
    EXPECT_STREQ(portText, "COM12");
    EXPECT_EQ(type, 2);
    ASSERT_TRUE(SerchDeviceswithoutHWND(portText));
    EXPECT_EQ(ListPresentPedometerPorts(), std::vector<std::string>{"COM12"});
}

TEST_F(PtyPedometerTest, ASecondOpenerGetsACleanFalse) {
    auto sim = Plug({});
    // Holding the port open makes the library's own open fail until the holder is released.
    auto held = kivlink::OpenSerialPort(sim->PortNumber());
    ASSERT_NE(held, nullptr);
    CHosuOperation op;
    CommHosuInitInfo init{};
    EXPECT_FALSE(op.GetInitData(1, sim->PortNumber(), init));
    held.reset();
    EXPECT_TRUE(op.GetInitData(1, sim->PortNumber(), init));
}

TEST_F(PtyPedometerTest, PulledOutMidTransferFailsAndAReplugWorks) {
    sim::SimOptions options;
    options.device.days = 130;
    options.portNumber = 20;
    auto sim = Plug(options);
    sim::Faults faults;
    // The simulator drops off the line after 4000 bytes, partway through a 3000-hour transfer.
    faults.unplugAfterBytes = 4000;
    sim->SetFaults(faults);
    CHosuOperation op;
    std::vector<CommhosuInfo> hours(3000);
    int count = 0, last = -1;
    char lastTime[32] = "19000101";
    EXPECT_FALSE(op.GetDataNew("", 20, hours.data(), count, 0, last, lastTime, "00:00:00", "", ""));
    // A zero-descriptor poll just sleeps 20 ms; this waits up to about one second for the unplug
    // to take effect.
    for (int i = 0; i < 50 && !sim->Unplugged(); ++i) ::poll(nullptr, 0, 20);
    ASSERT_TRUE(sim->Unplugged());
    CommHosuInitInfo init{};
    EXPECT_FALSE(op.GetInitData(1, 20, init));  // nothing on COM20 now
    char portText[16] = {};
    // Once unplugged, the port search must no longer find it.
    EXPECT_FALSE(SerchDeviceswithoutHWND(portText));

    // Replugging with the same options brings COM20 back, and the full read succeeds again.
    auto again = Plug(options);
    EXPECT_TRUE(op.GetInitData(1, 20, init));
    EXPECT_TRUE(op.GetDataNew("", 20, hours.data(), count, 0, last, lastTime, "00:00:00", "", ""));
    EXPECT_EQ(count, 3000);
}

TEST_F(PtyPedometerTest, PluggingAndPullingRaiseArrivalAndRemovalEvents) {
    platform::DeviceMonitor monitor;
    ASSERT_TRUE(monitor.Start());
    std::vector<platform::DeviceEvent> events;
    auto collect = [&](const platform::DeviceEvent& e) { events.push_back(e); };
    auto sim = Plug({});
    // Waits up to 20 rounds of 100 ms for the arrival event.
    for (int i = 0; i < 20 && events.empty(); ++i) monitor.WaitAndDispatch(100, collect);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, platform::DeviceEvent::Kind::kArrival);
    EXPECT_EQ(events[0].port.portText, sim->PortText());
    EXPECT_EQ(events[0].port.devicePath, sim->DevicePath());
    PortMatch match;
    // The friendly name the monitor reports must pass the same rules as the port search.
    EXPECT_TRUE(MatchPedometerPort(events[0].port.friendlyName, match));

    events.clear();
    sim->Stop();
    for (int i = 0; i < 20 && events.empty(); ++i) monitor.WaitAndDispatch(100, collect);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, platform::DeviceEvent::Kind::kRemoval);
    EXPECT_EQ(events[0].port.portText, sim->PortText());
}

// A user without the right to the port gets a log line that says how to get it.
TEST_F(PtyPedometerTest, PortTheUserMayNotOpenIsLoggedWithTheFix) {
    // Only root can switch to a user that lacks the right to the port.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without the right";
    auto sim = Plug({});
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 2);  // the unconfigured log writes to standard error
        const bool dropped =
            ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
        const bool opened =
            kivlink::OpenSerialDevice(sim->DevicePath(), sim->PortText()) != nullptr;
        std::fflush(stderr);
        ::_exit(dropped && !opened ? 0 : 1);
    }
    ::close(out[1]);
    std::string log;
    char buf[512];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) log.append(buf, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    EXPECT_NE(log.find("cannot open " + sim->PortText()), std::string::npos) << log;
    EXPECT_NE(log.find("permission denied"), std::string::npos) << log;
    EXPECT_NE(log.find("usermod -aG"), std::string::npos) << log;
}

TEST(PermissionAdvice, SaysWhatToDo) {
    const std::string notMember =
        kivlink::PermissionAdvice("COM100", "/dev/ttyUSB0", "dialout", "ann", false, false);
    EXPECT_NE(notMember.find("permission denied"), std::string::npos);
    EXPECT_NE(notMember.find("sudo usermod -aG dialout ann"), std::string::npos);
    EXPECT_NE(notMember.find("log in again"), std::string::npos);
    EXPECT_EQ(notMember.find("rule"), std::string::npos);
    const std::string pending =
        kivlink::PermissionAdvice("COM100", "/dev/ttyUSB0", "dialout", "ann", true, false);
    EXPECT_NE(pending.find("log out and log in again"), std::string::npos);
    EXPECT_EQ(pending.find("usermod"), std::string::npos);
}

// Without the device rule the advice names the rule before any group change.
TEST(PermissionAdvice, NamesTheMissingRuleFirst) {
    TempDir dir;
    const std::string rule = (dir.Path() / kivlink::kDeviceRuleName).string();
    // The first path is never created, so it is the rule reported missing.
    kivlink::SetDeviceRulePaths({rule, (dir.Path() / "elsewhere.rules").string()});
    EXPECT_EQ(kivlink::MissingDeviceRule(), rule);
    const std::string advice = kivlink::PermissionAdvice(
        "COM100", "/dev/ttyUSB0", "dialout", "ann", false, false, kivlink::MissingDeviceRule());
    const auto rulePos = advice.find("device rule " + rule);
    ASSERT_NE(rulePos, std::string::npos) << advice;
    EXPECT_LT(rulePos, advice.find("usermod -aG dialout ann")) << advice;

    // Creating the file at the second path satisfies the check, so nothing is reported missing.
    WriteFile(dir.Path() / "elsewhere.rules", "");  // any of the places will do
    EXPECT_EQ(kivlink::MissingDeviceRule(), "");
    // Clears the paths so later tests do not see this temporary directory.
    kivlink::SetDeviceRulePaths({});
}

}  // namespace
}  // namespace podrix::testing
