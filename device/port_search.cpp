/*
 * Picks the pedometer's serial port out of the enumerated ports by their friendly names, and maps
 * a device type text to a model code from the model table. MatchPedometerPort is the one test used
 * both by SearchPedometerPort, which stops at the first hit and copies its port text out, and by
 * PresentPedometerPorts, which collects every hit. The global wrappers list the ports again on
 * each call.
 */
#include "device/port_search.h"

#include <algorithm>
#include <cstring>

#include "foundation/codepage.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"

namespace podrix {
namespace {

constexpr std::size_t kPortTextCapacity = 16;
constexpr std::size_t kNameBytes = 256;

// Friendly names are UTF-8 here; the tests compare with the narrow text the programs use.
std::string NarrowName(const std::string& utf8) {
    // Goes through wide text into the narrow code page, then cuts to kNameBytes - 1 (255) bytes.
    std::string narrow = WideToCodePageLossy(Utf8ToWide(utf8));
    if (narrow.size() > kNameBytes - 1) narrow.resize(kNameBytes - 1);
    return narrow;
}

bool ContainsAfterFirst(std::string_view text, std::string_view needle) {
    // The search starts at index 1, so a name at position 0 does not match; texts of zero or one
    // character never match.
    return text.size() > 1 && text.find(needle, 1) != std::string_view::npos;
}

}  // namespace

bool MatchPedometerPort(std::string_view friendlyName, PortMatch& match) {
    // The models named by their ports, then the bridge, which names none.
    struct Test {
        bool matches;
        int modelType;
    };
    std::vector<Test> tests;
    for (const ModelEntry& m : kModelTable) {
        if (ModelHas(m.typeCode, ModelFeature::kNamedByPort))
            tests.push_back({ContainsAfterFirst(friendlyName, m.name), m.typeCode});
    }
    tests.push_back({friendlyName.find(kBridgeName) != std::string_view::npos, kUnknownModelType});
    for (std::size_t i = 0; i < tests.size(); ++i) {
        if (!tests[i].matches) continue;
        // The cut does not depend on which test matched: "USB Serial (COM12)" gives "COM12" for
        // any of them. No "COM", or no ")" after it, ends the whole search with false.
        const std::size_t com = friendlyName.find("COM");
        if (com == std::string_view::npos) return false;
        // The ")" must follow the "COM": a ")" before it would give no sensible text.
        const std::size_t close = friendlyName.find(')', com);
        if (close == std::string_view::npos) return false;
        const std::string_view cut = friendlyName.substr(com, close - com);
        // Under 16 characters, so the text and its terminator fit a 16-char buffer; test is the
        // 1-based position in tests.
        if (cut.size() < kPortTextCapacity) {
            match.portText = std::string(cut);
            match.test = static_cast<int>(i) + 1;
            match.modelType = tests[i].modelType;
            return true;
        }
    }
    return false;
}

int IdentifyModel(std::string_view typeText, bool skipFirstChar) {
    int code = kUnknownModelType;
    for (const ModelEntry& m : kModelTable) {
        if (!ModelHas(m.typeCode, ModelFeature::kReadByReader)) continue;
        // No break: a later table entry found in the text overrides an earlier one.
        if (typeText.find(m.name, skipFirstChar ? 1 : 0) != std::string_view::npos)
            code = m.typeCode;
    }
    return code;
}

bool SearchPedometerPort(const std::vector<platform::SerialPortInfo>& ports, char* portText,
                         int* newKivType) {
    podrix::LogInfo("SerchDeviceswithoutHWND");
    for (const platform::SerialPortInfo& port : ports) {
        PortMatch match;
        if (!MatchPedometerPort(NarrowName(port.friendlyName), match)) continue;
        // Copies the terminator too, at most 16 bytes in all.
        std::memcpy(portText, match.portText.c_str(), match.portText.size() + 1);
        podrix::LogInfo("Device Port [%s]", portText);
        // The bridge test leaves the caller's model untouched.
        if (newKivType != nullptr && match.modelType != kUnknownModelType)
            *newKivType = match.modelType;
        return true;
    }
    return false;
}

std::vector<std::string> PresentPedometerPorts(const std::vector<platform::SerialPortInfo>& ports) {
    std::vector<std::string> present;
    for (const platform::SerialPortInfo& port : ports) {
        PortMatch match;
        if (!MatchPedometerPort(NarrowName(port.friendlyName), match)) continue;
        // Two ports yielding the same COM text appear once, in first-seen order.
        if (std::find(present.begin(), present.end(), match.portText) == present.end())
            present.push_back(match.portText);
    }
    return present;
}

}  // namespace podrix

bool SerchDeviceswithoutHWND(char* portText, int& newKivType) {
    return podrix::SearchPedometerPort(podrix::platform::ListSerialPorts(), portText, &newKivType);
}

bool SerchDeviceswithoutHWND(char* portText) {
    return podrix::SearchPedometerPort(podrix::platform::ListSerialPorts(), portText, nullptr);
}

std::vector<std::string> ListPresentPedometerPorts() {
    return podrix::PresentPedometerPorts(podrix::platform::ListSerialPorts());
}
