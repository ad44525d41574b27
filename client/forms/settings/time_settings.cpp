/*
 * Runs the time-zone calibration form. It shows a clock for the pedometer that ticks on each timer
 * call, and it lets the user choose a continent and zone from a fixed table. On calibration it
 * sends the zone to the server, writes the new clock to the pedometer, and stores the zone and
 * server time. OnInitDialog seeds the clock and the selection from the server's stored zone and
 * starts a thread that reads the machine data; OnCalibrate joins that thread before it uses
 * m_machine and m_modelType. Zone choices add hour differences to m_pendingShift, which Shift
 * applies. Before the clock write, a model with the morning-evening feature first closes its hour
 * or day packets, by command or by clock jumps, while m_PacketsClosed is 0.
 */
#include "client/forms/settings/time_settings.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "client/globals.h"
#include "foundation/calendar.h"
#include "foundation/codepage.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "store/data_folder.h"
#include "store/side_files.h"
#include "platform/serial_ports.h"

namespace podrix {
namespace {

// Number of setTimeZone calls per calibration before box 161 is shown.
constexpr int kZoneAttempts = 3;
// Wait after each clock-jump write, run through the view's RunLongStep.
constexpr int kJumpWaitMs = 1000;
// Type texts of the pedometers that close their packets on request.
constexpr const char* kPacketCommandTypes[] = {"0bd202", "0bd402", "0bd302"};

// Whole seconds since the clock's epoch, the unit kept in m_clockTime.
std::int64_t Seconds(Clock::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Clock::TimePoint FromSeconds(std::int64_t s) {
    return Clock::TimePoint(std::chrono::seconds(s));
}

// "YYYY/MM/DD hh:mm:ss" read with "%d/%d/%d %d:%d:%d".
bool ParseDeviceTime(const std::string& text, LocalTime& t) {
    // The fields are also range-checked, so month 13 or hour 25 fails. The day is checked only
    // against 1 to 31, and a second of 60 passes.
    return std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour,
                       &t.minute, &t.second) == 6 &&
           t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour >= 0 &&
           t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60;
}

// strnlen keeps the read inside each fixed array even when the text fills it with no terminator.
std::string RecordTime(const CommHosuInitInfo& r) {
    return std::string(r.m_date, strnlen(r.m_date, sizeof r.m_date)) + " " +
           std::string(r.m_time, strnlen(r.m_time, sizeof r.m_time));
}

void PutClock(CommHosuInitInfo& r, const LocalTime& t) {
    // snprintf truncates to the sizes of the record's arrays.
    std::snprintf(r.m_date, sizeof r.m_date, "%04d/%02d/%02d", t.year, t.month, t.day);
    std::snprintf(r.m_time, sizeof r.m_time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
}

bool SameDay(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// An offset that is one of a zone east or west of GMT.
bool IsZoneOffset(int c) {
    // Zero and offsets beyond ±12 are not zone offsets, so MoveTo shifts nothing away from them.
    return (c >= 1 && c <= 12) || (c >= -12 && c <= -1);
}

}  // namespace

const std::vector<ContinentEntry>& TimeZoneTable() {
    // Each continent holds a label, the key sent to the server, its zones with labels and hour
    // offsets, and the index of the zone chosen with the continent (Asia's 5 is +08). The table is
    // built once, on the first call. OnCalibrate reads characters 4 to 6 of a zone label, so every
    // label starts with "(GMT±hh)".
    static const std::vector<ContinentEntry> table = {
        {"亚洲",
         "Asia",
         {{"(GMT+03) 巴格达", 3},
          {"(GMT+04) 阿布扎比", 4},
          {"(GMT+05) 伊斯兰堡", 5},
          {"(GMT+06) 阿拉木图", 6},
          {"(GMT+07) 曼谷", 7},
          {"(GMT+08) 北京", 8},
          {"(GMT+09) 东京", 9}},
         5},
        {"欧洲", "Europe", {{"(GMT+01)巴黎,伦敦,柏林", 1}, {"(GMT+02)雅典,以色列", 2}}, 0},
        {"非洲", "Africa", {{"(GMT+02)约翰内斯堡,开罗", 2}}, 0},
        {"北美洲",
         "NorthAmerica",
         {{"(GMT-05)东部时间-美国和加拿大", -5},
          {"(GMT-06)中部时间-美国和加拿大", -6},
          {"(GMT-07)山地时间-美国和加拿大", -7},
          {"(GMT-08)太平洋时间-美国和加拿大", -8},
          {"(GMT-09)阿拉斯加", -9},
          {"(GMT-10)夏威夷", -10},
          {"(GMT-11)阿留申群岛", -11}},
         0},
        {"南美洲", "SouthAmerica", {{"(GMT-03)巴西利亚,布宜诺斯艾利斯", -3}}, 0},
        {"大洋洲",
         "Oceania",
         {{"(GMT+10)关岛，莫尔兹比港", 10},
          {"(GMT+11)所罗门群岛", 11},
          {"(GMT+12)马绍尔群岛 ", 12}},
         0},
    };
    return table;
}

// An unknown key, such as "Moon", falls back to continent 0, Asia.
int ContinentOfKey(const std::string& key) {
    const auto& table = TimeZoneTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (key == table[i].key) return static_cast<int>(i);
    }
    return 0;
}

// Returns 0, 1 or 2. ClosePackets reads 1 as the hour packet and 2 as hour and day. The same
// instant, or the same hour of the same day, gives 0. On the same day, forward gives 2 only from
// hour 0 to hour 2 or later, and backward only from hour 2 or later to hour 1 or earlier;
// otherwise 1. Across days, the later time decides: hour 2 or later gives 2, else 1. For example,
// 15th 23:40 to 16th 00:10 gives 1, and 15th 10:15 to 16th 03:00 gives 2.
int PacketMode(const LocalTime& d, const LocalTime& t) {
    const std::int64_t ds = Seconds(FromLocalTime(d));
    const std::int64_t ts = Seconds(FromLocalTime(t));
    if (ts == ds) return 0;
    if (SameDay(d, t)) {
        if (d.hour == t.hour) return 0;
        if (ts > ds) return d.hour == 0 && t.hour >= 2 ? 2 : 1;
        return d.hour >= 2 && t.hour <= 1 ? 2 : 1;
    }
    const LocalTime& later = ts > ds ? t : d;
    return later.hour >= 2 ? 2 : 1;
}

CDlgTimeSet::CDlgTimeSet(ISettingsFormView& view, ISettingsDevice& device, ISettingsServer& server,
                         CPodrixControl& control)
    : m_view(view), m_device(device), m_server(server), m_control(control) {}

// Joining here keeps the machine thread from outliving the form whose members it writes.
CDlgTimeSet::~CDlgTimeSet() {
    JoinMachineThread();
}

void CDlgTimeSet::JoinMachineThread() {
    if (m_machineThread.joinable()) m_machineThread.join();
}

std::vector<std::string> CDlgTimeSet::ZoneLabels() const {
    std::vector<std::string> labels;
    for (const auto& z : TimeZoneTable()[static_cast<std::size_t>(m_currentContinent)].zones)
        labels.push_back(z.label);
    return labels;
}

void CDlgTimeSet::OnInitDialog() {
    const int offset = m_server.TimeZone();
    std::string key = m_server.TimeZoneText();
    if (key.empty()) key = "Asia";
    m_currentOffset = offset;
    m_pendingShift = 0;

    // The serial goes with the zone to the server; the last upload's serial stands in when the
    // temp init file cannot be read, so the form still works.
    m_deviceSerial = m_control.m_LastDeviceSerial;
    if (std::optional<std::string> dataDir = CurrentDataDir()) {
        if (std::optional<TempInitInfo> init = ReadTempInitInfo(*dataDir))
            m_deviceSerial = init->m_DeviceSerial;
    }

    // now is read once and used both for the elapsed time since the bind check and as the last
    // fallback. For example, a server time of 12:00:00 checked 30 s ago gives 12:00:30 before the
    // zone shift.
    const std::int64_t now = Seconds(Clock::Instance().Now());
    LocalTime base;
    if (const std::optional<LocalTime> server = ParseStamp14(m_control.m_ServerTime)) {
        // The service's time read in the zone the pedometer was calibrated to, so the clock
        // shows what the pedometer should show and a zone choice shifts from there.
        m_clockTime = Seconds(FromLocalTime(*server)) + (now - m_control.m_BindCheckTime) +
                      ZoneShiftSeconds(offset);
    } else if (ParseDeviceTime(m_control.m_DeviceInitDateTime, base)) {
        // No server time: the pedometer's clock of the last reading, running on from there.
        m_clockTime = Seconds(FromLocalTime(base));
    } else {
        // With neither stamp readable, the machine's current time is used.
        m_clockTime = now;
    }
    m_clockRunning = true;

    m_currentContinent = 0;
    m_continentSelected = -1;
    m_zoneSelected = -1;
    // Only offsets in these ranges preselect anything. Others, such as 0, -2 or -12, leave
    // continent and zone at -1 with Asia's list shown. Offset 1 with key Asia selects Asia but no
    // zone, since no Asia zone is +01.
    if ((offset >= 1 && offset <= 12) || (offset >= -11 && offset <= -5) || offset == -3) {
        const int k = ContinentOfKey(key);
        m_continentSelected = k;
        m_currentContinent = k;
        const auto& zones = TimeZoneTable()[static_cast<std::size_t>(k)].zones;
        // A single-zone continent selects its zone whatever the offset. Otherwise the zone with
        // the matching offset is selected, or -1 if none matches.
        if (zones.size() == 1) {
            m_zoneSelected = 0;
        } else {
            for (std::size_t i = 0; i < zones.size(); ++i) {
                if (zones[i].offset == offset) m_zoneSelected = static_cast<int>(i);
            }
        }
    }
    m_view.Refresh();

    if (!g_PortName.empty()) {
        const int port = platform::ParsePortText(g_PortName);
        try {
            // The thread fills m_machine and m_modelType. Readers must call JoinMachineThread
            // first, as OnCalibrate and OnClose do.
            m_machineThread = std::thread([this, port] { MachineDataThread(port); });
        } catch (const std::exception&) {
            LogCp(TRVX::Info, "线程创建失败！！thread~~~GetMachineData_New");
        }
    } else {
        m_view.ShowMessageBox(163, 2);
    }
}

void CDlgTimeSet::MachineDataThread(int port) {
    MachineInfo info{};
    if (!m_device.GetMachineData_New(port, info)) {
        LogCp(TRVX::Info, "获取计步器机器数据 Fail.");
        return;
    }
    // A forced terminator keeps the type text inside the array.
    info.m_typeText[sizeof info.m_typeText - 1] = '\0';
    const std::string typeText = info.m_typeText;
    int model = 0;
    // Only models read by the reader count, and a name must occur after the first character. If
    // several match, the last table entry wins; if none match, the model stays 0.
    for (const auto& entry : kModelTable) {
        if (!IsReadByReader(entry.typeCode)) continue;
        const std::size_t at = typeText.find(entry.name);
        if (at != std::string::npos && at > 0) model = entry.typeCode;
    }
    m_machine = info;
    m_modelType = model;
}

void CDlgTimeSet::OnTimer() {
    // The clock advances one second per timer call, not by the system clock.
    ++m_clockTime;
    m_view.Refresh();
}

std::string CDlgTimeSet::DateText() const {
    const LocalTime t = ToLocalTime(FromSeconds(m_clockTime));
    char text[64];
    std::snprintf(text, sizeof text, "%04d年%02d月%02d日", t.year, t.month, t.day);
    return text;
}

std::string CDlgTimeSet::TimeText() const {
    const LocalTime t = ToLocalTime(FromSeconds(m_clockTime));
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
}

void CDlgTimeSet::Shift() {
    m_clockTime += static_cast<std::int64_t>(m_pendingShift) * 3600;
    m_pendingShift = 0;
    m_view.Refresh();
}

void CDlgTimeSet::MoveTo(int offset) {
    // Hours move only when leaving a zone offset: 8 to -5 moves -13. From 0, the first choice only
    // records the offset, and the next choice moves by the difference, so 8 to 9 is +1.
    if (IsZoneOffset(m_currentOffset)) m_pendingShift += offset - m_currentOffset;
    m_currentOffset = offset;
    Shift();
}

void CDlgTimeSet::OnContinentChosen(int index) {
    const auto& table = TimeZoneTable();
    if (index < 0 || index >= static_cast<int>(table.size())) return;
    const ContinentEntry& c = table[static_cast<std::size_t>(index)];
    m_continentSelected = index;
    m_currentContinent = index;
    // The continent's default zone is taken at once, so choosing North America moves to -05.
    m_zoneSelected = c.defaultZone;
    MoveTo(c.zones[static_cast<std::size_t>(c.defaultZone)].offset);
}

void CDlgTimeSet::OnZoneChosen(int index) {
    // The index counts within m_currentContinent, the list on show.
    const auto& zones = TimeZoneTable()[static_cast<std::size_t>(m_currentContinent)].zones;
    if (index < 0 || index >= static_cast<int>(zones.size())) return;
    m_zoneSelected = index;
    MoveTo(zones[static_cast<std::size_t>(index)].offset);
}

void CDlgTimeSet::OnClose() {
    // The thread is joined before the view closes, and the clock stops ticking.
    JoinMachineThread();
    m_clockRunning = false;
    m_view.CloseForm();
}

void CDlgTimeSet::OnCalibrate() {
    try {
        if (g_PortName.empty()) {
            m_view.ShowMessageBox(163, 2);
            OnClose();
            return;
        }
        LogInfo("@SetTimeZone Select ");
        if (!m_view.AskOkCancel("温馨提示", "真的要校准吗？")) return;
        if (m_zoneSelected < 0) {
            // Without a zone there is no offset to send; the user picks one first.
            m_view.ShowMessageText("请先选择时区", 2);
            return;
        }
        // The key comes from the selected continent, or 0 if none is selected, while the zone
        // comes from the continent on show.
        const int continent = m_continentSelected < 0 ? 0 : m_continentSelected;
        const ContinentEntry& c = TimeZoneTable()[static_cast<std::size_t>(continent)];
        const TimeZoneEntry& zone = TimeZoneTable()[static_cast<std::size_t>(m_currentContinent)]
                                        .zones[static_cast<std::size_t>(m_zoneSelected)];
        const std::string label = zone.label;
        // Characters 4 to 6 of the label hold the signed hours: "(GMT-03)..." gives "-03", sent as
        // "SouthAmerica,-03".
        const std::string zoneText = std::string(c.key) + "," + label.substr(4, 3);

        bool sent = false;
        for (int attempt = 0; attempt < kZoneAttempts && !sent; ++attempt) {
            sent = m_server.setTimeZone(SettingsHeader(m_deviceSerial), Utf8ToWide(zoneText));
        }
        if (!sent) {
            m_view.ShowMessageBox(161, 2);
            return;
        }
        // The target is read from the form's clock after the server accepts, before the pedometer
        // is read.
        const LocalTime target = ToLocalTime(FromSeconds(m_clockTime));

        if (g_PortName.empty()) {
            m_view.ShowMessageBox(163, 2);
            return;
        }
        const int port = platform::ParsePortText(g_PortName);
        // The machine thread must finish before m_machine and m_modelType are read below.
        JoinMachineThread();
        CommHosuInitInfo record{};
        if (!m_device.GetInitData(port, record)) {
            LogCp(TRVX::Info, "重新获取计步器时间 Fail.");
            return;
        }
        record.m_date[sizeof record.m_date - 1] = '\0';
        record.m_time[sizeof record.m_time - 1] = '\0';

        // Packets are handled only while m_PacketsClosed is 0. The flag is set to 1 even when the
        // clock cannot be parsed, so later calibrations with the same control skip this step.
        if (ModelHas(m_modelType, ModelFeature::kMorningEvening) &&
            m_control.m_PacketsClosed == 0) {
            LocalTime device;
            if (ParseDeviceTime(RecordTime(record), device)) {
                ClosePackets(PacketMode(device, target), port, record);
            } else {
                LogMajor("The pedometer's clock [%s] cannot be read; no packet closed",
                         RecordTime(record).c_str());
            }
            m_control.m_PacketsClosed = 1;
        }

        // The record read back keeps its other fields; only its date and time become the target.
        PutClock(record, target);
        if (!m_device.SetInitData(port, record)) {
            LogCp(TRVX::Info, "计步器设置时间失败");
            m_view.ShowSmallBox(201);
            return;
        }
        LogCp(TRVX::Info, "计步器设置时间成功");
        // Zone, server time and bind check time are stored only after the pedometer accepts the
        // clock. A refusal leaves them as they were and shows 201.
        m_server.SetTimeZone(zone.offset, c.key);
        // The server time stays in the service's zone, as the bind check gives it.
        m_control.m_ServerTime =
            Stamp14(ToLocalTime(FromSeconds(m_clockTime - ZoneShiftSeconds(zone.offset))));
        // With the check time set to now, a reopened form rebuilds the same clock from the stored
        // stamp.
        m_control.m_BindCheckTime = Seconds(Clock::Instance().Now());
        m_view.ShowSmallBox(210);
        OnClose();
    } catch (const std::exception& e) {
        LogInfo("@SetTimeZone catch %s", e.what());
    }
}

bool CDlgTimeSet::ClosePackets(int mode, int port, const CommHosuInitInfo& record) {
    if (mode == 0) return true;
    const std::string typeText(m_machine.m_typeText,
                               strnlen(m_machine.m_typeText, sizeof m_machine.m_typeText));
    bool commands = false;
    // A type text containing any listed prefix closes packets by command; any other type jumps the
    // clock.
    for (const char* t : kPacketCommandTypes)
        commands = commands || typeText.find(t) != std::string::npos;
    if (!commands) {
        const bool ok = ClockJump(mode, port, record);
        LogCp(TRVX::Info, mode == 1 ? "@AccordingNumSetKiv保存了当前的小时包"
                                    : "@AccordingNumSetKiv保存了当前的天包");
        return ok;
    }
    // The hour packet is saved first, and mode 2 then saves the day packet too.
    if (!m_device.SaveHourData(port)) {
        LogInfo("@SaveHourData Failed");
        return false;
    }
    if (mode == 1) {
        LogCp(TRVX::Info, "@SaveHourData保存了当前的小时包");
        return true;
    }
    const bool day = m_device.SaveDayData(port);
    LogCp(TRVX::Info, "@SaveHourData 和 @SaveDayData保存了当前的小时包");
    return day;
}

// record is a copy, so the jumps leave the caller's record alone; OnCalibrate then writes that
// record with the target time.
bool CDlgTimeSet::ClockJump(int mode, int port, CommHosuInitInfo record) {
    LocalTime d;
    if (!ParseDeviceTime(RecordTime(record), d)) return false;
    // x is 59:59 of the pedometer's current hour, and y is 01:59:59 of the next calendar day. For
    // example, 2024/03/15 12:00:20 gives 12:59:59, then 2024/03/16 01:59:59.
    LocalTime x = d;
    x.minute = 59;
    x.second = 59;
    LocalTime y = d;
    y.day += 1;
    y.hour = 1;
    y.minute = 59;
    y.second = 59;
    y = ToLocalTime(FromLocalTime(y));  // the calendar's next day

    auto write = [&](const LocalTime& t) {
        PutClock(record, t);
        if (!m_device.SetInitData(port, record)) return false;
        m_view.RunLongStep([] { Clock::Instance().SleepMs(kJumpWaitMs); });
        return true;
    };
    // Mode 1 writes x only, and mode 2 writes x then y. A failed write skips the rest and shows
    // the retry text.
    const bool ok = write(x) && (mode != 2 || write(y));
    if (!ok) m_view.ShowMessageText("操作失败，请重试！", 2);
    return ok;
}

}  // namespace podrix
