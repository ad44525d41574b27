// CDlgTimeSet without widgets: a running clock taken from the server's time, the continent and
// zone lists, and "校  准", which reports the zone to the server and sets the pedometer's clock
// to the clock shown. Before a newer pedometer's clock moves, its open hour packet (and, when
// the move crosses the pedometer's day start, its day packet) is closed, so steps already
// counted stay with their hour and day.
//
// The pedometer's model is read on a thread of its own when the form opens (the machine-data
// thread); the form joins it before calibrating and before it goes away.
//
// Thread safety: user-interface thread only, apart from that thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "client/control/podrix_control.h"
#include "client/forms/settings/settings_services.h"
#include "foundation/clock.h"

namespace podrix {

struct TimeZoneEntry {
    const char* label;  // characters 4 to 6 are the sign and two digits of the offset
    int offset;         // whole hours from GMT
};

struct ContinentEntry {
    const char* name;  // shown
    const char* key;   // sent to the server
    std::vector<TimeZoneEntry> zones;
    int defaultZone;  // selected when the continent is chosen
};

// The six continents in list order.
const std::vector<ContinentEntry>& TimeZoneTable();
// Index of continent `key`; 0 (Asia) for any other text.
int ContinentOfKey(const std::string& key);

// How the pedometer's packets are closed before its clock moves from `device` to `target`:
// 0 nothing, 1 the hour packet, 2 the hour and the day packet.
int PacketMode(const LocalTime& device, const LocalTime& target);

class CDlgTimeSet {
public:
    static constexpr char kTitle[] = "时间设置";
    static constexpr char kHint[] = "为了精准的健康数据，请您根据所在时区及时调整";

    CDlgTimeSet(ISettingsFormView& view, ISettingsDevice& device, ISettingsServer& server,
                CPodrixControl& control);
    // Joins the machine-data thread.
    ~CDlgTimeSet();
    CDlgTimeSet(const CDlgTimeSet&) = delete;
    CDlgTimeSet& operator=(const CDlgTimeSet&) = delete;

    // Clock, lists and their selection; starts the machine-data thread. The view starts its
    // one-second timer after this.
    void OnInitDialog();
    void OnTimer();
    void OnContinentChosen(int index);
    void OnZoneChosen(int index);
    void OnCalibrate();
    // The form closes: the machine-data thread is joined first.
    void OnClose();

    // What the form shows.
    std::string DateText() const;  // "%s年%s月%s日"
    std::string TimeText() const;  // "hh:mm:ss"
    int SelectedContinent() const { return m_continentSelected; }
    int SelectedZone() const { return m_zoneSelected; }
    // The zone list's items (the current continent's zones).
    std::vector<std::string> ZoneLabels() const;
    bool ClockRunning() const { return m_clockRunning; }
    std::int64_t ClockSeconds() const { return m_clockTime; }
    int CurrentOffset() const { return m_currentOffset; }
    // Waits for the machine-data thread (tests, and before calibrating).
    void JoinMachineThread();
    int ModelType() const { return m_modelType; }

private:
    void Shift();
    // Moves the current offset to `offset`; the clock follows when the current offset is one
    // of a zone.
    void MoveTo(int offset);
    void MachineDataThread(int port);
    bool ClosePackets(int mode, int port, const CommHosuInitInfo& record);
    bool ClockJump(int mode, int port, CommHosuInitInfo record);

    ISettingsFormView& m_view;
    ISettingsDevice& m_device;
    ISettingsServer& m_server;
    CPodrixControl& m_control;

    std::int64_t m_clockTime = 0;  // seconds since 1970, the instant the clock shows
    int m_pendingShift = 0;        // hours
    int m_currentOffset = 0;
    int m_currentContinent = 0;
    int m_continentSelected = -1;
    int m_zoneSelected = -1;
    bool m_clockRunning = false;
    // Shown when no server time is known, until the first tick.
    std::string m_deviceDateText, m_deviceTimeText;
    std::string m_deviceSerial;

    std::thread m_machineThread;
    MachineInfo m_machine{};
    std::atomic<int> m_modelType{0};
};

}  // namespace podrix
