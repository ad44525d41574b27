/*
 * Supplies the real settings device and server, and a wrapper that moves the slow server calls off
 * the caller's thread. Each device call builds a fresh CHosuOperation and forwards to it, so no
 * device state is kept between calls. Each server call looks up the control object's messaging
 * object at that moment; when there is none, the call returns a fixed failure or default value.
 * WithNetworkCallsAside wraps any server so its three network calls go through the given runner,
 * while the reads and SetTimeZone stay direct.
 */
#include "client/forms/settings/settings_backends.h"

#include "device/hosu_operation.h"
#include "foundation/model_table.h"
#include "net/message/podrix_message.h"

namespace podrix {
namespace {

// Every method passes the fixed first argument 1 and the caller's port straight through, and
// returns the library call's own success flag.
class DeviceLibrarySettings : public ISettingsDevice {
public:
    bool GetInitData(int port, CommHosuInitInfo& info) override {
        CHosuOperation device;
        return device.GetInitData(1, port, info);
    }
    bool SetInitData(int port, const CommHosuInitInfo& info) override {
        CHosuOperation device;
        return device.SetInitData(1, port, info);
    }
    bool GetDay3Night4(int port, DAY3NIGHT4& targets) override {
        CHosuOperation device;
        return device.GetDay3Night4(1, port, targets);
    }
    bool SetDay3Night4(int port, const DAY3NIGHT4& targets) override {
        CHosuOperation device;
        return device.SetDay3Night4(1, port, targets);
    }
    bool GetMachineData_New(int port, MachineInfo& info) override {
        CHosuOperation device;
        // Only this call also passes 2 and kModelFamilyName ahead of the port.
        return device.GetMachineData_New(1, 2, kModelFamilyName, port, info);
    }
    bool SaveHourData(int port) override {
        CHosuOperation device;
        return device.SaveHourData(1, port);
    }
    bool SaveDayData(int port) override {
        CHosuOperation device;
        return device.SaveDayData(1, port);
    }
};

class MessageSettingsServer : public ISettingsServer {
public:
    // Holds a reference, so the control object must outlive this server.
    explicit MessageSettingsServer(CPodrixControl& control) : m_control(control) {}

    int OnSynchronized(int modelType, int goal, int weight, int stride) override {
        CPodrixMessage* m = m_control.Message();
        // -1 is the failure value the interface documents for OnSynchronized.
        return m != nullptr ? m->OnSynchronized(modelType, goal, weight, stride) : -1;
    }
    bool SetAddtionRule(const RequestHeader& header, const WideString& rule) override {
        CPodrixMessage* m = m_control.Message();
        return m != nullptr && m->SetAddtionRule(header, rule);
    }
    bool setTimeZone(const RequestHeader& header, const WideString& zone) override {
        CPodrixMessage* m = m_control.Message();
        return m != nullptr && m->setTimeZone(header, zone);
    }
    std::vector<ActiveRule> ActiveRules() override {
        CPodrixMessage* m = m_control.Message();
        return m != nullptr ? m->ActiveRules() : std::vector<ActiveRule>{};
    }
    int TimeZone() override {
        CPodrixMessage* m = m_control.Message();
        // Without a messaging object the offset reads as 8 instead of failing.
        return m != nullptr ? m->TimeZone() : 8;
    }
    std::string TimeZoneText() override {
        CPodrixMessage* m = m_control.Message();
        return m != nullptr ? m->TimeZoneText() : std::string();
    }
    void SetTimeZone(int offset, const std::string& key) override {
        if (CPodrixMessage* m = m_control.Message()) m->SetTimeZone(offset, key);
    }

private:
    CPodrixControl& m_control;
};

}  // namespace

std::unique_ptr<ISettingsDevice> MakeDeviceLibrarySettings() {
    return std::make_unique<DeviceLibrarySettings>();
}

std::unique_ptr<ISettingsServer> MakeMessageSettingsServer(CPodrixControl& control) {
    return std::make_unique<MessageSettingsServer>(control);
}

namespace {

class NetworkCallsAside : public ISettingsServer {
public:
    NetworkCallsAside(std::unique_ptr<ISettingsServer> inner, RunAside runAside)
        : m_inner(std::move(inner)), m_runAside(std::move(runAside)) {}

    int OnSynchronized(int modelType, int goal, int weight, int stride) override {
        // The lambda captures by reference, which works only because RunAside returns the call's
        // result before this method returns.
        return m_runAside([&] { return m_inner->OnSynchronized(modelType, goal, weight, stride); });
    }
    bool SetAddtionRule(const RequestHeader& header, const WideString& rule) override {
        // RunAside carries an int, so the bool travels as 1 or 0 and is turned back by comparing
        // with 1; a runner that returns any other value reads as false.
        return m_runAside([&] { return m_inner->SetAddtionRule(header, rule) ? 1 : 0; }) == 1;
    }
    bool setTimeZone(const RequestHeader& header, const WideString& zone) override {
        return m_runAside([&] { return m_inner->setTimeZone(header, zone) ? 1 : 0; }) == 1;
    }
    // Reads and SetTimeZone run on the caller's thread.
    std::vector<ActiveRule> ActiveRules() override { return m_inner->ActiveRules(); }
    int TimeZone() override { return m_inner->TimeZone(); }
    std::string TimeZoneText() override { return m_inner->TimeZoneText(); }
    void SetTimeZone(int offset, const std::string& key) override {
        m_inner->SetTimeZone(offset, key);
    }

private:
    std::unique_ptr<ISettingsServer> m_inner;
    RunAside m_runAside;
};

}  // namespace

std::unique_ptr<ISettingsServer> WithNetworkCallsAside(std::unique_ptr<ISettingsServer> server,
                                                       RunAside runAside) {
    // An empty runner leaves the server unwrapped, so callers without a window get the plain
    // object back.
    if (!runAside) return server;
    return std::make_unique<NetworkCallsAside>(std::move(server), std::move(runAside));
}

}  // namespace podrix
