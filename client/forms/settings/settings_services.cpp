/*
 * Builds the settings request header from a 14-digit local time stamp and the device serial, and
 * reads a clamped leading decimal number from edit text.
 */
#include "client/forms/settings/settings_services.h"

#include <cctype>

#include "foundation/env_utils.h"

namespace podrix {

RequestHeader SettingsHeader(const std::string& deviceSerial) {
    RequestHeader header;
    const std::string stamp = TimeStamp14();
    header.sequenceId.assign(stamp.begin(), stamp.end());
    header.deviceSerial = CodePageToWideLossy(deviceSerial);
    return header;
}

int LeadingNumber(const std::string& text) {
    long long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        value = value * 10 + (c - '0');
        // Clamping inside the loop keeps the long long far from overflow: "1234567890" stops at
        // its tenth digit and gives 999999999.
        if (value > 999999999) return 999999999;
    }
    return static_cast<int>(value);
}

}  // namespace podrix
