// Serial ports as the programs see them: each present port has a port text "COMn" and a
// friendly name "<description> (COMn)". On Linux the real ports come from sysfs (through
// libudev, which needs no running udev daemon for this) and the virtual pedometers from the
// virtual-device folder, <RuntimeDir>/devices, where each one registers itself while it runs.
//
// Port numbers follow a fixed, reversible rule from the device node:
//   /dev/ttyS<k>   -> COM<1 + k>    (k 0..98:  COM1..COM99)
//   /dev/ttyUSB<k> -> COM<100 + k>  (k 0..99:  COM100..COM199)
//   /dev/ttyACM<k> -> COM<200 + k>  (k 0..99:  COM200..COM299)
// A virtual pedometer takes any other free number (by default the lowest free one from 3 up).
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace podrix::platform {

struct SerialPortInfo {
    std::string portText;      // "COM7"
    int portNumber = -1;       // 7
    std::string devicePath;    // "/dev/ttyUSB0", "/dev/pts/3"
    std::string friendlyName;  // "<description> (COM7)", UTF-8
    bool isVirtual = false;
};

// Present ports (ttyS only where the UART exists), sorted by port number.
std::vector<SerialPortInfo> ListSerialPorts();

// The device node of a present port number; empty when none is present now.
std::string SerialPortPath(int portNumber);

// The fixed rule above. -1 / empty outside it.
int PortNumberForNode(std::string_view nodeName);  // "ttyUSB0" -> 100
std::string NodeForPortNumber(int portNumber);     // 100 -> "ttyUSB0"

// "COM" + number, and back: "COM" followed by 1 to 6 digits without a leading zero, else -1.
std::string PortText(int portNumber);
int ParsePortText(std::string_view portText);

// Description of a USB serial bridge: a few well-known bridges by vendor and product id
// (10c4:ea60 is "Silicon Labs CP210x USB to UART Bridge"), else the product string the device
// reports, else "USB Serial Device". Always passed through SanitizeDescription.
std::string DescribeUsbSerial(std::string_view vendorId, std::string_view productId,
                              std::string_view productString);

// Descriptions come from devices and registrations: control characters and parentheses are
// dropped (only the appended " (COMn)" may carry them, so a name cannot pose as another port)
// and the text is cut to 128 bytes on a UTF-8 character boundary.
std::string SanitizeDescription(std::string_view text);

// <RuntimeDir>/devices, created with mode 0700 if missing; empty when unavailable.
std::string VirtualDeviceDir();

// A virtual port, registered while the object lives: destroying it is pulling the device out.
// The registration file stays locked by this process, so a registration left behind by a
// process that died is recognised as stale and ignored.
class VirtualPortRegistration {
public:
    ~VirtualPortRegistration();
    VirtualPortRegistration(const VirtualPortRegistration&) = delete;
    VirtualPortRegistration& operator=(const VirtualPortRegistration&) = delete;

    const std::string& PortText() const { return m_portText; }
    int PortNumber() const { return m_portNumber; }
    const std::string& DevicePath() const { return m_devicePath; }

private:
    friend std::unique_ptr<VirtualPortRegistration> RegisterVirtualPort(int, const std::string&,
                                                                        const std::string&,
                                                                        std::string*);
    VirtualPortRegistration() = default;
    std::string m_portText;
    int m_portNumber = -1;
    std::string m_devicePath;
    std::string m_file;
    std::intptr_t m_handle = -1;  // the system's handle of the locked registration file
};

// Registers `devicePath` (a pseudo-terminal, /dev/pts/N) under port number `portNumber`, or
// under the lowest free number from 3 up when it is 0. Fails (null, reason in *error) when the
// number is taken by a present port or a live registration, or the folder is unavailable.
std::unique_ptr<VirtualPortRegistration> RegisterVirtualPort(int portNumber,
                                                             const std::string& devicePath,
                                                             const std::string& description,
                                                             std::string* error);

}  // namespace podrix::platform
