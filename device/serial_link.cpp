/*
 * Opens the platform serial port, wraps it as a SerialLink and turns each open failure into one
 * log line. PortLink forwards writes, reads and discards to the SerialPort it owns and takes its
 * time from the steady clock. On a permission failure the log text comes from PermissionAdvice,
 * which asks MissingDeviceRule whether the udev rule is installed. The rule search paths are a
 * mutex-guarded global that SetDeviceRulePaths replaces.
 */
#include "device/serial_link.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/logging.h"
#include "platform/files.h"
#include "platform/serial_port.h"
#include "platform/serial_ports.h"

namespace podrix::kivlink {
namespace {

using podrix::platform::SerialOpenFailure;
using podrix::platform::SerialPort;

class PortLink : public SerialLink {
public:
    explicit PortLink(std::unique_ptr<SerialPort> port) : m_port(std::move(port)) {}

    bool Write(const std::uint8_t* data, std::size_t size, int timeoutMs) override {
        return m_port->Write(data, size, timeoutMs);
    }

    ReadResult Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs,
                    std::size_t& got) override {
        // Maps the platform's results one to one; kGone, and any value outside the three cases,
        // ends as kGone after the switch.
        switch (m_port->Read(buffer, capacity, timeoutMs, got)) {
            case SerialPort::ReadResult::kData:
                return ReadResult::kData;
            case SerialPort::ReadResult::kTimeout:
                return ReadResult::kTimeout;
            case SerialPort::ReadResult::kGone:
                break;
        }
        return ReadResult::kGone;
    }

    void DiscardInput() override { m_port->DiscardInput(); }

    // steady_clock never goes back, so deadlines built on it are not moved by wall-clock changes.
    std::int64_t NowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    std::unique_ptr<SerialPort> m_port;
};

void LogOpenFailure(const SerialOpenFailure& failure, const std::string& portText,
                    const std::string& path) {
    const char* port = portText.c_str();
    const char* node = path.c_str();
    const char* reason = failure.reason.c_str();
    // Each case logs once and returns; kNone and kCannotOpen fall through to the generic line with
    // the platform's reason.
    switch (failure.kind) {
        case SerialOpenFailure::Kind::kNoPermission: {
            // Only this case looks up the node's owning group and the user's membership, which
            // choose the advice.
            podrix::platform::SerialPortAccess a = podrix::platform::SerialPortAccessOf(path);
            podrix::LogMajor("%s", PermissionAdvice(portText, path, a.group, a.user, a.inGroupList,
                                                    a.inSession, MissingDeviceRule())
                                       .c_str());
            return;
        }
        case SerialOpenFailure::Kind::kNotSerial:
            podrix::LogMajor("kivlink: %s (%s) is not a serial port", port, node);
            return;
        case SerialOpenFailure::Kind::kInUse:
            podrix::LogMajor("kivlink: %s (%s) is in use by another program", port, node);
            return;
        case SerialOpenFailure::Kind::kReadSettings:
            podrix::LogMajor("kivlink: %s (%s): cannot read the line settings: %s", port, node,
                             reason);
            return;
        case SerialOpenFailure::Kind::kSetSettings:
            podrix::LogMajor("kivlink: %s (%s): cannot set the line to %d 8N1: %s", port, node,
                             kBaudRate, reason);
            return;
        case SerialOpenFailure::Kind::kNone:
        case SerialOpenFailure::Kind::kCannotOpen:
            break;
    }
    podrix::LogMajor("kivlink: cannot open %s (%s): %s", port, node, reason);
}

std::mutex g_rulePathsMutex;
// Guarded by g_rulePathsMutex and changed only through SetDeviceRulePaths.
std::vector<std::string> g_rulePaths;  // empty: the system's places

std::vector<std::string> RulePaths() {
    std::lock_guard<std::mutex> lock(g_rulePathsMutex);
    // Returns a copy, so callers probe files without holding the lock.
    if (!g_rulePaths.empty()) return g_rulePaths;
    // The package's place first (it is the one named when the rule is missing); a copy made by
    // hand usually goes to /etc.
    return {std::string("/lib/udev/rules.d/") + kDeviceRuleName,
            std::string("/usr/lib/udev/rules.d/") + kDeviceRuleName,
            std::string("/etc/udev/rules.d/") + kDeviceRuleName};
}

}  // namespace

// An empty list brings back the three default places, because RulePaths treats empty as unset.
void SetDeviceRulePaths(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(g_rulePathsMutex);
    g_rulePaths = std::move(paths);
}

std::string MissingDeviceRule() {
    const std::vector<std::string> paths = RulePaths();
    for (const std::string& p : paths) {
        // One readable copy in any place counts as installed; symlinks are followed, so a link to
        // the rule counts too.
        if (podrix::platform::FileReader::Open(p, podrix::FileLinks::kFollow)) return {};
    }
    // Otherwise the first path is named; with the defaults that is
    // /lib/udev/rules.d/70-podrix-pedometer.rules.
    return paths.empty() ? std::string() : paths.front();
}

std::string PermissionAdvice(const std::string& portText, const std::string& path,
                             const std::string& group, const std::string& user, bool inGroupList,
                             bool inSession, const std::string& missingRule) {
    std::string text = "kivlink: cannot open " + portText + " (" + path + "): permission denied; ";
    // The rule text ends in "otherwise ", so the group advice appended below reads as the
    // alternative fix.
    if (!missingRule.empty()) {
        // Without the rule, group membership is the only other way in: named second.
        text += "the device rule " + missingRule +
                " that lets the logged-in user open the pedometer is not installed: install the "
                "podrix package (or copy " +
                kDeviceRuleName +
                " there and run 'sudo udevadm trigger') and plug the pedometer in again; "
                "otherwise ";
    }
    // The first matching case wins. Listed in the group but not in this session means a new login
    // is needed. In the session means the group is held but the node's mode refuses it. Neither
    // means the user must be added to the group.
    if (inGroupList && !inSession) {
        return text + "user " + user + " was added to group '" + group +
               "' but this session does not have it yet: log out and log in again";
    }
    if (inSession) {
        return text + "the device node does not allow group '" + group +
               "' to read and write it: check its mode (ls -l " + path + ")";
    }
    return text + "the port belongs to group '" + group + "' and user " + user +
           " is not in it: run 'sudo usermod -aG " + group + " " + user +
           "', then log out and log in again";
}

std::unique_ptr<SerialLink> OpenSerialDevice(const std::string& path, const std::string& portText) {
    SerialOpenFailure failure;
    // failure is read only when Open returns null.
    std::unique_ptr<SerialPort> port = SerialPort::Open(path, kBaudRate, &failure);
    if (!port) {
        LogOpenFailure(failure, portText, path);
        return nullptr;
    }
    return std::make_unique<PortLink>(std::move(port));
}

std::unique_ptr<SerialLink> OpenSerialPort(int portNumber) {
    const std::string portText = podrix::platform::PortText(portNumber);
    const std::string path = podrix::platform::SerialPortPath(portNumber);
    // An empty path means the port table has no device for this number, so no open is tried.
    if (path.empty()) {
        podrix::LogMajor("kivlink: %s is not present", portText.c_str());
        return nullptr;
    }
    return OpenSerialDevice(path, portText);
}

}  // namespace podrix::kivlink
