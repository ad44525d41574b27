// Long steps of the settings forms (pedometer writes, the waits for the pedometer to settle,
// server requests) off the window's thread: the window keeps drawing, takes no input meanwhile
// and shows the busy cursor, and the step's result comes back before the form goes on.
//
// Every call comes from the user-interface thread; the step runs on a thread of its own while no
// other step runs.
#pragma once

#include <functional>

#include "client/forms/settings/settings_services.h"

namespace podrix::ui {

// Runs `step` on a thread of its own and returns once it has ended, dispatching the window's
// events (no user input) meanwhile.
void RunOffWindowThread(const std::function<void()>& step);

// The pedometer's calls, each through RunOffWindowThread.
class COffThreadDevice : public ISettingsDevice {
public:
    explicit COffThreadDevice(ISettingsDevice& device) : m_device(device) {}
    bool GetInitData(int port, CommHosuInitInfo& info) override;
    bool SetInitData(int port, const CommHosuInitInfo& info) override;
    bool GetDay3Night4(int port, DAY3NIGHT4& targets) override;
    bool SetDay3Night4(int port, const DAY3NIGHT4& targets) override;
    // Already made on the time form's own thread: passed straight on.
    bool GetMachineData_New(int port, MachineInfo& info) override {
        return m_device.GetMachineData_New(port, info);
    }
    bool SaveHourData(int port) override;
    bool SaveDayData(int port) override;

private:
    ISettingsDevice& m_device;
};

// The server's requests through RunOffWindowThread; what the messaging object keeps is read
// and set directly.
class COffThreadServer : public ISettingsServer {
public:
    explicit COffThreadServer(ISettingsServer& server) : m_server(server) {}
    int OnSynchronized(int modelType, int goal, int weight, int stride) override;
    bool SetAddtionRule(const RequestHeader& header, const WideString& rule) override;
    bool setTimeZone(const RequestHeader& header, const WideString& timeZone) override;
    std::vector<ActiveRule> ActiveRules() override { return m_server.ActiveRules(); }
    int TimeZone() override { return m_server.TimeZone(); }
    std::string TimeZoneText() override { return m_server.TimeZoneText(); }
    void SetTimeZone(int offset, const std::string& continentKey) override {
        m_server.SetTimeZone(offset, continentKey);
    }

private:
    ISettingsServer& m_server;
};

}  // namespace podrix::ui
