#include "platform/serial_ports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/testing/temp_dir.h"

namespace podrix::platform {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;

// A pseudo-terminal to register, standing in for a virtual pedometer's line.
class Pty {
public:
    Pty() {
        m_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(m_fd);
        ::unlockpt(m_fd);
        char name[64];
        ::ptsname_r(m_fd, name, sizeof name);
        m_path = name;
    }
    ~Pty() { ::close(m_fd); }
    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

TEST(SerialPortTable, NodeNamesAndPortNumbersMapBothWays) {
    struct Case {
        const char* node;
        int number;
    } cases[] = {{"ttyS0", 1},      {"ttyS98", 99},   {"ttyUSB0", 100},
                 {"ttyUSB99", 199}, {"ttyACM0", 200}, {"ttyACM7", 207}};
    for (const Case& c : cases) {
        EXPECT_EQ(PortNumberForNode(c.node), c.number) << c.node;
        EXPECT_EQ(NodeForPortNumber(c.number), c.node) << c.number;
    }
    for (const char* node :
         {"ttyS99", "ttyUSB100", "ttyUSB01", "tty0", "ttyAMA0", "ttyUSB", "pts/3"})
        EXPECT_EQ(PortNumberForNode(node), -1) << node;
    for (int n : {0, -1, 300, 1000}) EXPECT_EQ(NodeForPortNumber(n), "") << n;
}

TEST(SerialPortTable, PortTexts) {
    EXPECT_EQ(PortText(12), "COM12");
    EXPECT_EQ(ParsePortText("COM12"), 12);
    for (const char* bad : {"COM", "COM0", "COM012", "com5", "COM5x", "COM1234567", " COM5"})
        EXPECT_EQ(ParsePortText(bad), -1) << bad;
    // The texts on which the program's parsers once disagreed, and the rest of their cases.
    struct Case {
        const char* text;
        int number;
    };
    const Case cases[] = {
        {"COM5", 5},   {"COM123", 123}, {"COM999999", 999999}, {"COM05", -1},
        {"COM5x", -1}, {"XYZ5", -1},    {"COMx", -1},          {"", -1},
        {"COM-5", -1}, {"COM+5", -1},   {"COM 5", -1},         {"COM5 ", -1},
        {"5", -1},     {"CO5", -1},     {"COM5)", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePortText(c.text), c.number) << c.text;
        if (c.number > 0) {
            EXPECT_EQ(PortText(c.number), c.text);
        }
    }
}

TEST(SerialPortTable, Descriptions) {
    EXPECT_EQ(DescribeUsbSerial("10c4", "ea60", "CP2102 USB to UART"),
              "Silicon Labs CP210x USB to UART Bridge");
    EXPECT_EQ(DescribeUsbSerial("1234", "5678", "Pedometer (COM1)\n"), "Pedometer COM1");
    EXPECT_EQ(DescribeUsbSerial("1234", "5678", ""), "USB Serial Device");
    const std::string longName(200, 'x');
    EXPECT_EQ(SanitizeDescription(longName).size(), 128u);
    // Cut on a character boundary: 127 ASCII bytes then a 3-byte character.
    const std::string utf8 = std::string(127, 'a') + "\xe8\xae\xa1";
    EXPECT_EQ(SanitizeDescription(utf8), std::string(127, 'a'));
}

class VirtualPortTest : public ::testing::Test {
protected:
    TempDir m_dir;
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_dir.Path().c_str()};
    Pty m_pty;

    std::vector<SerialPortInfo> Virtual() {
        auto all = ListSerialPorts();
        all.erase(std::remove_if(all.begin(), all.end(), [](auto& p) { return !p.isVirtual; }),
                  all.end());
        return all;
    }
};

TEST_F(VirtualPortTest, RegisteredWhileTheObjectLives) {
    std::string error;
    auto reg = RegisterVirtualPort(42, m_pty.Path(), "USB QS510 Pedometer", &error);
    ASSERT_NE(reg, nullptr) << error;
    auto ports = Virtual();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].portText, "COM42");
    EXPECT_EQ(ports[0].portNumber, 42);
    EXPECT_EQ(ports[0].devicePath, m_pty.Path());
    EXPECT_EQ(ports[0].friendlyName, "USB QS510 Pedometer (COM42)");
    EXPECT_EQ(SerialPortPath(42), m_pty.Path());

    EXPECT_EQ(RegisterVirtualPort(42, m_pty.Path(), "again", &error), nullptr);
    EXPECT_NE(error.find("in use"), std::string::npos);
    auto second = RegisterVirtualPort(0, m_pty.Path(), "second", &error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_GE(second->PortNumber(), 3);
    EXPECT_NE(second->PortNumber(), 42);
    EXPECT_EQ(Virtual().size(), 2u);

    reg.reset();
    EXPECT_EQ(SerialPortPath(42), "");
    EXPECT_EQ(Virtual().size(), 1u);
}

TEST_F(VirtualPortTest, StaleAndForgedRegistrationsAreIgnored) {
    const std::string dir = VirtualDeviceDir();
    ASSERT_FALSE(dir.empty());
    // Nobody holds a lock on these: left by a process that died, or written by hand.
    podrix::testing::WriteFile(dir + "/COM50.dev",
                               "port=COM50\npath=" + m_pty.Path() + "\nname=x\n");
    EXPECT_TRUE(Virtual().empty());
    EXPECT_EQ(SerialPortPath(50), "");
    // A stale registration does not block the number.
    std::string error;
    auto reg = RegisterVirtualPort(50, m_pty.Path(), "fresh", &error);
    ASSERT_NE(reg, nullptr) << error;
    EXPECT_EQ(Virtual().size(), 1u);

    EXPECT_EQ(RegisterVirtualPort(51, "/etc/passwd", "x", &error), nullptr);
    EXPECT_EQ(RegisterVirtualPort(52, "/dev/pts/../../etc/passwd", "x", &error), nullptr);
}

}  // namespace
}  // namespace podrix::platform
