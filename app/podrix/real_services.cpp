/*
 * Adapts the device library and the platform's process helpers to the pedometer and desktop
 * interfaces, plus a free function that writes targets. Each device call builds its own
 * CHosuOperation, passes the same leading argument 1 with the port number, and returns the
 * library's success flag. Fixed text fields are bounded in both directions: fields read back are
 * terminated before copying, and fields written are zero-filled and cut to fit.
 */
#include "app/podrix/real_services.h"

#include <cstring>
#include <string>

#include "device/hosu_operation.h"
#include "foundation/codepage.h"
#include "platform/browser.h"
#include "platform/processes.h"

namespace podrix {
namespace {

// Zeroes the whole field before copying at most 63 bytes, so the last byte always stays '\0'; a
// 70-byte text keeps only its first 63 bytes.
void CopyText(char (&field)[64], const std::string& text) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text.c_str(), sizeof field - 1);
}

class RealPedometerAccess : public IPedometerAccess {
public:
    bool GetInitData(int port, PedometerClock& clock) override {
        CHosuOperation device;
        CommHosuInitInfo info{};
        if (!device.GetInitData(1, port, info)) return false;
        // Forces termination so the std::string copies below stop inside the field even when the
        // device fills it completely.
        info.m_date[sizeof info.m_date - 1] = '\0';
        info.m_time[sizeof info.m_time - 1] = '\0';
        clock.date = info.m_date;
        clock.time = info.m_time;
        clock.weight = info.m_weight;
        clock.stride = info.m_stride;
        clock.goal = info.m_goal;
        return true;
    }

    bool SetInitData(int port, const PedometerClock& clock) override {
        CHosuOperation device;
        CommHosuInitInfo info{};
        CopyText(info.m_date, clock.date);
        CopyText(info.m_time, clock.time);
        info.m_weight = clock.weight;
        info.m_stride = clock.stride;
        info.m_goal = clock.goal;
        return device.SetInitData(1, port, info);
    }
};

// xdg-open is the desktop's "let the shell open it".
constexpr char kDesktopOpener[] = "/usr/bin/xdg-open";

class RealDesktop : public IDesktop {
public:
    // The platform returns a wide string; it is converted to UTF-8 for the interface.
    std::string DefaultBrowser() override { return WideToUtf8(platform::GetDefaultBrowser()); }

    bool OpenWithProgram(const std::string& program, const std::string& url) override {
        return platform::StartDetached(program, {url});
    }

    bool OpenWithDesktop(const std::string& url) override {
        // The URL is handed to xdg-open as one argument, leaving the choice of program to the
        // desktop.
        return platform::StartDetached(kDesktopOpener, {url});
    }
};

}  // namespace

std::unique_ptr<IPedometerAccess> MakeRealPedometerAccess() {
    return std::make_unique<RealPedometerAccess>();
}

std::unique_ptr<IDesktop> MakeRealDesktop() {
    return std::make_unique<RealDesktop>();
}

bool WritePedometerTargets(int port, const DAY3NIGHT4& targets) {
    CHosuOperation device;
    return device.SetDay3Night4(1, port, targets);
}

}  // namespace podrix
