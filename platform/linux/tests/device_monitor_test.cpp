/*
 * Tests that DeviceMonitor reports virtual serial ports registered through RegisterVirtualPort as
 * they appear and disappear. Each test gets a new pseudo-terminal to act as the port's device and
 * its own XDG_RUNTIME_DIR in a temporary folder, so registrations made elsewhere are not seen.
 * Events are collected through the monitor's WaitAndDispatch, which Next calls repeatedly until
 * something arrives.
 */
#include "platform/device_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/testing/temp_dir.h"

namespace podrix::platform {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;

class DeviceMonitorTest : public ::testing::Test {
protected:
    DeviceMonitorTest() {
        // A pty gives each test a real terminal device path to register.
        m_pty = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(m_pty);
        ::unlockpt(m_pty);
        char name[64];
        ::ptsname_r(m_pty, name, sizeof name);
        m_ptyPath = name;
    }
    ~DeviceMonitorTest() override { ::close(m_pty); }

    // Events of one bounded wait (the monitor's own event-loop wait, never a sleep).
    std::vector<DeviceEvent> Next() {
        std::vector<DeviceEvent> events;
        // Makes up to 20 waits of 100 ms each and stops after the first wait that delivered
        // events, so an empty result comes after about two seconds at most.
        for (int i = 0; i < 20 && events.empty(); ++i)
            m_monitor.WaitAndDispatch(100, [&](const DeviceEvent& e) { events.push_back(e); });
        return events;
    }

    TempDir m_dir;
    // Declared between m_dir and m_monitor, so the folder exists when the variable is set and the
    // variable is set before m_monitor is constructed.
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_dir.Path().c_str()};
    int m_pty = -1;
    std::string m_ptyPath;
    DeviceMonitor m_monitor;
};

TEST_F(DeviceMonitorTest, PluggingAndPullingRaiseArrivalAndRemoval) {
    ASSERT_TRUE(m_monitor.Start());
    EXPECT_TRUE(m_monitor.Events().IsValid());
    std::string error;
    auto reg = RegisterVirtualPort(33, m_ptyPath, "Silicon Labs CP210x USB to UART Bridge", &error);
    ASSERT_NE(reg, nullptr) << error;
    auto events = Next();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEvent::Kind::kArrival);
    // Port 33 appears as COM33, and the friendly name gains the port in parentheses.
    EXPECT_EQ(events[0].port.portText, "COM33");
    EXPECT_EQ(events[0].port.friendlyName, "Silicon Labs CP210x USB to UART Bridge (COM33)");

    reg.reset();
    events = Next();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEvent::Kind::kRemoval);
    EXPECT_EQ(events[0].port.portText, "COM33");
}

TEST_F(DeviceMonitorTest, ADeviceThatDiesIsRemoved) {
    ASSERT_TRUE(m_monitor.Start());
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    // The pipes order the steps: the parent waits for the child's registration result before
    // expecting the arrival, and the child stays alive until the parent has seen it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto reg = RegisterVirtualPort(34, m_ptyPath, "dying", nullptr);
        char c = reg ? 1 : 0;
        (void)!::write(fromChild[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);
        ::_exit(0);  // no destructor runs: the registration file stays behind
    }
    char c = 0;
    ASSERT_EQ(::read(fromChild[0], &c, 1), 1);
    ASSERT_EQ(c, 1);
    auto events = Next();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEvent::Kind::kArrival);
    (void)!::write(toChild[1], &c, 1);
    ::waitpid(child, nullptr, 0);
    events = Next();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEvent::Kind::kRemoval);
    EXPECT_EQ(events[0].port.portText, "COM34");
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
}

TEST_F(DeviceMonitorTest, PortsPresentAtStartRaiseNothing) {
    auto reg = RegisterVirtualPort(35, m_ptyPath, "already here", nullptr);
    ASSERT_NE(reg, nullptr);
    // Start comes after the registration, so the port counts as already present, and a single 50
    // ms wait must deliver nothing.
    ASSERT_TRUE(m_monitor.Start());
    int count = 0;
    m_monitor.WaitAndDispatch(50, [&](const DeviceEvent&) { ++count; });
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace podrix::platform
