// Finding the plugged pedometer's serial port by the ports' friendly names, and telling the
// model from the device's type text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_ports.h"

namespace podrix {

inline constexpr char kBridgeName[] = "Silicon Labs CP210x USB to UART Bridge";

// Which friendly-name test matched: one test per model named by its port (the model table's
// kNamedByPort models in table order: 1 the QS510, 2 the QS530), then the USB bridge (3).
struct PortMatch {
    std::string portText;  // "COM5"
    int test = 0;
    int modelType = 0;  // the model the matching name names; 0 for the bridge
};

// The tests in order: each model named by its port, its name after the first character, then
// the bridge name anywhere. For the first test that matches, the port text is cut from the
// first "COM" up to the first ")" after it; it is used when shorter than 16 characters,
// otherwise the next test is tried. False when no test yields a port text.
bool MatchPedometerPort(std::string_view friendlyName, PortMatch& match);

// The model type code for a type text: the names of the models the reader reads are searched in
// table order (QS510, QS530, QS541, QS542, QS543); each name found sets its code, so the last
// one found wins; 0 when none is found. With skipFirstChar a name at position 0 does not count.
int IdentifyModel(std::string_view typeText, bool skipFirstChar = false);

// Searches `ports` in order and stops at the first that yields a port text: copies it to
// portText (REQUIRES: 16 chars) and logs "Device Port [%s]". newKivType, when given, becomes
// the model the name names (QS510 or QS530) and is left alone for the bridge.
bool SearchPedometerPort(const std::vector<platform::SerialPortInfo>& ports, char* portText,
                         int* newKivType);

// Ports whose names pass any of the three tests, without duplicates, in enumeration order.
std::vector<std::string> PresentPedometerPorts(const std::vector<platform::SerialPortInfo>& ports);

}  // namespace podrix

// The reader program's search: the present ports, with the model side effect.
// REQUIRES: portText holds 16 chars.
bool SerchDeviceswithoutHWND(char* portText, int& newKivType);
// The main program's search: the same without the model side effect.
bool SerchDeviceswithoutHWND(char* portText);
// The pedometer ports present now (used on removal to see whether a known port is still there).
std::vector<std::string> ListPresentPedometerPorts();
