// The byte transport under CHosuOperation: one open serial port. The real one is the platform's
// serial port (platform/serial_port.h) opened raw and exclusively; tests put an in-memory device
// behind the same interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace podrix::kivlink {

enum class ReadResult { kData, kTimeout, kGone };

// Not thread-safe: one call of one CHosuOperation uses it at a time.
class SerialLink {
public:
    virtual ~SerialLink() = default;
    // Writes all bytes within timeoutMs, or returns false.
    virtual bool Write(const std::uint8_t* data, std::size_t size, int timeoutMs) = 0;
    // Waits at most timeoutMs for input; kData with got > 0 bytes, kTimeout, or kGone when the
    // device went away (unplugged).
    virtual ReadResult Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs,
                            std::size_t& got) = 0;
    // Drops whatever input is waiting (a late answer to an earlier request).
    virtual void DiscardInput() = 0;
    // Monotonic milliseconds on the link's own time line, for deadlines.
    virtual std::int64_t NowMs() const = 0;
};

inline constexpr int kBaudRate = 115200;

// Opens the port with this number through the platform's port table: raw, 115200 8N1, no flow
// control, held exclusively so that a second opener gets a clean failure. Null (and a
// log line saying why: not present, no permission and how to get it, in use) on failure.
std::unique_ptr<SerialLink> OpenSerialPort(int portNumber);
std::unique_ptr<SerialLink> OpenSerialDevice(const std::string& path, const std::string& portText);

// The log text for a port the user may not open. `group` is the group owning the device node,
// `inGroupList` whether the user is listed in it, `inSession` whether this process has it.
// `missingRule` names the device rule file when it is not installed: the rule is the fix that
// needs no group change, so it comes first.
std::string PermissionAdvice(const std::string& portText, const std::string& path,
                             const std::string& group, const std::string& user, bool inGroupList,
                             bool inSession, const std::string& missingRule = std::string());

// The udev rule the package installs: it hands the pedometer's USB serial bridge (10c4:ea60) to
// the user logged in at the seat.
inline constexpr char kDeviceRuleName[] = "70-podrix-pedometer.rules";
// Where the rule is looked for (the first present one counts); tests point it elsewhere.
void SetDeviceRulePaths(std::vector<std::string> paths);
// The first rule path when none of them is present; empty when the rule is installed.
std::string MissingDeviceRule();

}  // namespace podrix::kivlink
