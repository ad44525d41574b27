/*
 * Adapts the program's real back ends to the control object's service interfaces.
 * RealControlServer forwards each server call to a CPodrixMessage reached through an accessor the
 * caller supplies. RealPedometerAccess copies clock and settings between PedometerClock and the
 * fixed-size CommHosuInitInfo that CHosuOperation uses. RealDesktop starts programs through the
 * platform process helpers. The classes sit in an unnamed namespace, so other files get them only
 * through the Make functions at the end, each returning a new object the caller owns.
 */
#include "store/control/real_services.h"

#include <cstring>
#include <string>
#include <vector>

#include "device/hosu_operation.h"
#include "foundation/codepage.h"
#include "foundation/logging.h"
#include "net/message/podrix_message.h"
#include "platform/browser.h"
#include "platform/processes.h"

namespace podrix {
namespace {

class RealControlServer : public IControlServer {
public:
    // The accessor is stored, not called, so the messaging object is first reached when a server
    // method runs.
    explicit RealControlServer(std::function<CPodrixMessage&()> message)
        : m_get(std::move(message)) {}

    void LoadProxySettings() override { Message().LoadProxySettings(); }

    // A result other than 1 from the messaging object is passed back unchanged. A URL the data
    // endpoint refuses turns success into 0, so callers see 1 only when the address was both
    // fetched and installed.
    int GetServerURL(int typeCode) override {
        std::string url;
        int result = Message().GetServerURL(typeCode, url);
        if (result != 1) return result;
        if (!Message().SetDataEndpoint(url)) {
            LogMajor("The data service address '%s' is not usable", url.c_str());
            return 0;
        }
        return 1;
    }

    int encodeUserCheck(DeviceRecord& record, std::string& serverTime, int typeCode,
                        const std::string& deviceSerial, const std::string& sequence) override {
        return Message().encodeUserCheck(record, serverTime, typeCode, deviceSerial, sequence);
    }

    std::string UploadData(WideString& message, DeviceRecord& record) override {
        return Message().UploadData(message, record);
    }

    std::vector<std::string> LastUploadTexts() override {
        podrix::LastUploadTexts t = Message().LastUpload();
        // The three texts come back in a fixed order: weight, goal step number, step number.
        // Callers index them by that position.
        return {t.m_UserWeight, t.m_UserGoalStepNum, t.m_UserStepNumber};
    }

    bool OnUploadLOG(const DeviceRecord& record) override {
        return Message().OnUploadLOG(record.m_DeviceSerial, record.m_TypeCode);
    }

    bool OnUploadComLOG(const DeviceRecord& record) override {
        return Message().OnUploadComLOG(record.m_DeviceSerial, record.m_TypeCode);
    }

private:
    CPodrixMessage& Message() { return m_get(); }

    std::function<CPodrixMessage&()> m_get;
};

// Zero-fills the whole field, then copies at most 63 bytes, so the result is always terminated and
// a longer text is cut at 63.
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
        // Terminates the device's fixed text fields before they are read as C strings, so a field
        // filled to its last byte cannot run past its array.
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
        // A fresh device object is made for each call; nothing about the connection is kept
        // between reads and writes.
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
    std::string DefaultBrowser() override { return WideToUtf8(platform::GetDefaultBrowser()); }

    bool OpenWithProgram(const std::string& program, const std::string& url) override {
        return platform::StartDetached(program, {url});
    }

    bool OpenWithDesktop(const std::string& url) override {
        return platform::StartDetached(kDesktopOpener, {url});
    }
};

}  // namespace

std::unique_ptr<CPodrixMessage> MakeMessagingObject() {
    return std::make_unique<CPodrixMessage>();
}

std::unique_ptr<IControlServer> MakeRealControlServer(std::function<CPodrixMessage&()> message) {
    return std::make_unique<RealControlServer>(std::move(message));
}

std::unique_ptr<IPedometerAccess> MakeRealPedometerAccess() {
    return std::make_unique<RealPedometerAccess>();
}

std::unique_ptr<IDesktop> MakeRealDesktop() {
    return std::make_unique<RealDesktop>();
}

}  // namespace podrix
