/*
 * Reads one pedometer over its serial port and writes what it holds into files in the data folder.
 * MyThreadProc identifies the pedometer, saves its settings and init info, asks the server for an
 * address and a bind check, may write the server's settings back to the device, then reads day and
 * hour records and writes the package info with the new last record numbers. MyThreadCacheProc
 * runs the same pedometer and file steps without any server step. The steps share state through
 * members: the identity read first names every file, the bind answer gives the last record numbers
 * and times the reads start from, and the flags m_readOK, m_bindFailed, m_deviceLost and
 * m_pedometerGone carry the outcome. After the network wait, and whenever m_pulledOut is set, a
 * step first checks the pedometer and clears the data folder when it is gone or swapped.
 */
#include "reader/com_data.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "device/port_search.h"
#include "foundation/clock.h"
#include "foundation/env_utils.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "net/wire/refusals.h"
#include "platform/serial_ports.h"
#include "reader/reader_log.h"
#include "reader/reading_rules.h"
#include "store/data_folder.h"
#include "store/side_files.h"

namespace podrix::reader {
namespace {

// Takes a fixed char field up to its first NUL, or all N bytes when the field holds none.
template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Copies at most N-1 bytes and always terminates. For example, a 40-byte text put into char[32]
// keeps its first 31 bytes.
template <size_t N>
void CopyText(char (&buffer)[N], std::string_view text) {
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Today's local date from Clock as "YYYYMMDD".
std::string TodayYmd() {
    LocalTime now = ToLocalTime(Clock::Instance().Now());
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", now.year, now.month, now.day);
    return buffer;
}

}  // namespace

// The system environment plus two readers bound to a copy of its appDataDir. The proxy file and
// stored serial are read each time the readers are called, not now.
CPodrixMessage::Environment SystemServerEnvironment() {
    CPodrixMessage::Environment env = CPodrixMessage::Environment::FromSystem();
    env.proxyFile = [dir = env.appDataDir] { return ReadProxySettings(dir); };
    env.storedDeviceSerial = [dir = env.appDataDir] { return StoredDeviceSerial(dir); };
    return env;
}

CPodrixCOMData::CPodrixCOMData() : CPodrixCOMData(Options{}) {}

// m_device comes from the factory; D1Step calls the factory again for a separate object. m_dataDir
// stays empty when no data folder is found.
CPodrixCOMData::CPodrixCOMData(Options options)
    : m_pedometers(std::move(options.pedometers)),
      m_device(m_pedometers()),
      m_serverEnvironment(std::move(options.server)),
      m_dataDir(CurrentDataDir().value_or("")) {}

// The server object is made on first use and reused after that.
ReaderServer& CPodrixCOMData::Server() {
    if (!m_server) m_server = std::make_unique<ReaderServer>(m_serverEnvironment);
    return *m_server;
}

// m_port becomes -1 when the text is not a valid "COMn", and GetQS510InitInfo then refuses to
// read.
void CPodrixCOMData::SetPortText(const std::string& portText) {
    m_portText = portText;
    m_port = platform::ParsePortText(portText);
}

// Last record numbers of -1 make the next reads ask for every record, since ReadRecords treats a
// negative number as a read of everything.
void CPodrixCOMData::ResetCounters() {
    m_lastDayID = -1;
    m_lastHourID = -1;
    m_lastTime = kNoLastUploadDate;
    m_bindFailed = false;
    m_serverUnreachable = false;
}

// The folder is looked up again each time. When the lookup fails, the folder found before is kept,
// and nothing is removed when no folder is known at all.
void CPodrixCOMData::ClearDataFolder() {
    if (std::optional<std::string> dir = CurrentDataDir()) m_dataDir = *dir;
    if (!m_dataDir.empty()) ::podrix::ClearDataFolder(m_dataDir);
}

std::string CPodrixCOMData::DeviceSerial() const {
    return Text(m_machineInfoNew.m_serial);
}

// ---- workers ----

void CPodrixCOMData::MyThreadProc() {
    try {
        m_threadDone = false;
        m_networkWaited = false;
        m_pedometerGone = false;
        const std::string timeStamp = TimeStamp14();
        m_bindFailed = false;
        m_serverUnreachable = false;
        m_deviceLost = false;
        // Files left from an earlier reading must not mix with this one.
        ClearDataFolder();
        int modelType = 0;
        // A failed start may already have written the temp init file; clearing again removes it.
        if (!GetQS510InitInfo(modelType, timeStamp)) {
            m_readOK = false;
            ClearDataFolder();
            m_threadDone = true;
            return;
        }
        D1Step();
        // The first init info holds the device's own settings. The server form is written later,
        // only when the settings write succeeds.
        const bool initInfoWritten = WritePedInitInfo(timeStamp, false);
        // The server step waits on the network: the pedometer may be pulled out or swapped
        // meanwhile, so the next pedometer step checks who answers.
        m_networkWaited = true;
        Server().StartServerStep();
        if (!ChooseServerAddress()) {
            m_bindFailed = true;
            return;
        }
        const int bind = BindCheck(timeStamp);
        if (m_bindFailed) return;
        if (bind == 2006) {
            m_threadDone = true;
            return;
        }
        if (!SamePedometerAnswers("the settings write")) {
            EndReadingOfGonePedometer();
            m_threadDone = true;
            return;
        }
        if (setKivInitData()) WritePedInitInfo(timeStamp, true);
        const bool connectWritten = WriteDeviceConnectInfo(timeStamp);
        // The chain stops at the first failure: hours are read only after the days are written,
        // and the package info only after both, so its last numbers come from completed reads.
        m_readOK = connectWritten && initInfoWritten && WriteQS510DayInfo(timeStamp) &&
                   WriteQS510HourInfo(timeStamp) && WritePackageInfo(timeStamp);
        if (m_pulledOut) EndReadingOfGonePedometer();
        m_threadDone = true;
    } catch (const std::exception& e) {
        LogMajor("MyThreadProc catch [%s]", e.what());
        // A reading cut short by an exception is not complete, whatever the flag said before.
        m_readOK = false;
        m_threadDone = true;
    }
}

// Runs the pedometer and file steps without the server, so the reads start from whatever last
// numbers and last time are already held. It does not touch m_threadDone or m_serverUnreachable.
void CPodrixCOMData::MyThreadCacheProc() {
    try {
        m_networkWaited = false;
        m_pedometerGone = false;
        const std::string timeStamp = TimeStamp14();
        m_bindFailed = false;
        m_deviceLost = false;
        ClearDataFolder();
        int modelType = 0;
        if (!GetQS510InitInfo(modelType, timeStamp)) {
            m_readOK = false;
            ClearDataFolder();
            return;
        }
        D1Step();
        const bool initInfoWritten = WritePedInitInfo(timeStamp, false);
        const bool connectWritten = WriteDeviceConnectInfo(timeStamp);
        m_readOK = connectWritten && initInfoWritten && WriteQS510DayInfo(timeStamp) &&
                   WriteQS510HourInfo(timeStamp) && WritePackageInfo(timeStamp);
        if (m_pulledOut) EndReadingOfGonePedometer();
    } catch (const std::exception& e) {
        LogMajor("MyThreadCacheProc catch [%s]", e.what());
        m_readOK = false;
    }
}

// ---- pedometer ----

bool CPodrixCOMData::GetQS510InitInfo(int& modelType, const std::string& timeStamp) {
    // Order matters: both machine records must be read before the model and serial are known, and
    // the serial is checked as a file name before any file is written.
    try {
        if (m_port < 0) {
            LogMajor("Port text [%s] names no serial port", ForLog(m_portText).c_str());
            m_readOK = false;
            return false;
        }
        m_machineInfo = MachineInfo{};
        if (!m_device->GetMachineData(1, 2, kModelFamilyName, m_port, m_machineInfo)) {
            LogMajor("GetMachineData failed on [%s]", m_portText.c_str());
            m_readOK = false;
            return false;
        }
        m_machineInfoNew = MachineInfo{};
        if (!m_device->GetMachineData_New(1, 2, kModelFamilyName, m_port, m_machineInfoNew)) {
            LogMajor("GetMachineData_New failed on [%s]", m_portText.c_str());
            m_readOK = false;
            return false;
        }
        const std::string typeText = Text(m_machineInfoNew.m_typeText);
        const int code = IdentifyModel(typeText);
        // An unknown model ends the reading without touching m_readOK.
        if (code == kUnknownModelType) {
            LogMajor("Pedometer model [%s] is not read by podrixCOM", ForLog(typeText).c_str());
            return false;
        }
        m_modelType = code;
        modelType = code;
        const std::string serial = DeviceSerial();
        // The serial names every file of the reading: one that could leave the data folder or
        // break a line ends the reading here, before anything is written.
        if (!InitInfoFileName(serial, code, timeStamp)) {
            LogMajor("Device serial [%s] refused: it cannot name the reading's files",
                     ForLog(serial).c_str());
            m_readOK = false;
            return false;
        }
        m_initInfo = CommHosuInitInfo{};
        if (!m_device->GetInitData(1, m_port, m_initInfo)) {
            LogMajor("GetInitData failed on [%s]", m_portText.c_str());
            m_readOK = false;
            return false;
        }
        // The device fills these fields, so they are terminated before being used as text.
        m_initInfo.m_date[sizeof m_initInfo.m_date - 1] = '\0';
        m_initInfo.m_time[sizeof m_initInfo.m_time - 1] = '\0';
        if (m_dataDir.empty()) {
            LogMajor("No data folder for the temp init file");
            return false;
        }
        // The temp init file records the device's stride, goal and weight under its serial.
        TempInitInfo temp{m_initInfo.m_stride, m_initInfo.m_goal, m_initInfo.m_weight, serial};
        if (!WriteTempInitInfo(m_dataDir, temp)) return false;
        // The warranty date is only logged; a failed request does not fail the reading.
        if (ModelHas(code, ModelFeature::kWarrantyDate)) {
            char warranty[64] = {};
            if (m_device->GetWarrantyDate(1, m_port, warranty)) {
                warranty[sizeof warranty - 1] = '\0';
                LogCp(TRVX::Info, "保修时间：[%s].", ForLog(warranty).c_str());
            }
        }
        m_readOK = true;
        return true;
    } catch (const std::exception& e) {
        LogMajor("GetQS510InitInfo catch [%s]", e.what());
        m_readOK = false;
        return false;
    }
}

// Uses a fresh pedometer from the factory, not m_device. D1 is set to 1 only when it reads as 0. A
// failed read leaves d1 at -1, so nothing is written, and the outcome is only logged.
void CPodrixCOMData::D1Step() {
    if (!ModelHas(m_modelType, ModelFeature::kD1Flag) || m_pulledOut) return;
    std::unique_ptr<ReaderPedometer> device = m_pedometers();
    int d1 = -1;
    device->GetNorvelD1(1, m_port, d1);
    LogInfo("NewKivType=[%d] GetNorvelD1 is [%d]", m_modelType, d1);
    if (d1 == 0 && device->SetNorvelD1(1, m_port, 1)) {
        LogInfo("NewKivType=[%d] SetNorvelD1 SUCCESS ,CurrentD1 is [%d]", m_modelType, 1);
    }
}

bool CPodrixCOMData::setKivInitData() {
    try {
        const int weight = m_initInfo.m_weight;
        const int stride = m_initInfo.m_stride;
        const int goal = m_initInfo.m_goal;
        LogCp(TRVX::Info, "更新前计步器信息:用户体重[%d],用户步长[%d],用户目标[%d]", weight, stride,
              goal);
        // A server value of 0 means "no setting". The write happens only when some nonzero server
        // value differs from the device's.
        auto changes = [](int server, int device) { return server != 0 && server != device; };
        if (!changes(m_serverWeight, weight) && !changes(m_serverStride, stride) &&
            !changes(m_serverGoal, goal)) {
            return false;
        }
        LogCp(TRVX::Info, "计步器设置信息:用户体重[%d],用户步长[%d],用户目标[%d],时间[%s]",
              m_serverWeight, m_serverStride, m_serverGoal, ForLog(m_serverInitDateTime).c_str());
        CommHosuInitInfo record{};  // empty date and time: the clock is left alone
        // Each field takes the server value when it is nonzero. For example, with device weight
        // 60, server weight 65 and server stride 0, the record gets weight 65 and the device's
        // stride.
        record.m_weight = m_serverWeight != 0 ? m_serverWeight : weight;
        record.m_stride = m_serverStride != 0 ? m_serverStride : stride;
        record.m_goal = m_serverGoal != 0 ? m_serverGoal : goal;
        bool written = false;
        // A pull-out between the attempts ends them: the next one could reach another pedometer.
        for (int attempt = 0; attempt < 4 && !written && !m_pulledOut; ++attempt) {
            Clock::Instance().SleepMs(100);
            written = m_device->SetInitData(1, m_port, record);
        }
        if (!written) {
            LogCp(TRVX::Major, "计步器设置信息失败");
            return false;
        }
        Clock::Instance().SleepMs(1000);
        // What the pedometer holds now: a server value of 0 kept the device's own.
        m_initInfo.m_weight = record.m_weight;
        m_initInfo.m_stride = record.m_stride;
        m_initInfo.m_goal = record.m_goal;
        LogCp(TRVX::Info, "计步器设置信息成功");
        return true;
    } catch (const std::exception& e) {
        LogMajor("setkiv catch [%s]", e.what());
        return false;
    }
}

// The identity check runs once per network wait: clearing m_networkWaited lets later steps skip
// it. The serial and model text must both match the first identification.
bool CPodrixCOMData::SamePedometerAnswers(const char* step) {
    if (m_pulledOut) {
        LogMajor("Reading of [%s] ended before %s: the pedometer was pulled out",
                 ForLog(m_portText).c_str(), step);
        return false;
    }
    if (!m_networkWaited) return true;
    m_networkWaited = false;
    MachineInfo now{};
    if (!m_device->GetMachineData_New(1, 2, kModelFamilyName, m_port, now)) {
        LogMajor("Reading of [%s] ended before %s: the pedometer no longer answers",
                 ForLog(m_portText).c_str(), step);
        return false;
    }
    const std::string serial = Text(now.m_serial);
    const std::string model = Text(now.m_typeText);
    if (serial != DeviceSerial() || model != Text(m_machineInfoNew.m_typeText)) {
        LogMajor(
            "Reading of [%s] ended before %s: pedometer [%s] [%s] answers instead of [%s] [%s]",
            ForLog(m_portText).c_str(), step, ForLog(serial).c_str(), ForLog(model).c_str(),
            ForLog(DeviceSerial()).c_str(), ForLog(Text(m_machineInfoNew.m_typeText)).c_str());
        return false;
    }
    return true;
}

void CPodrixCOMData::EndReadingOfGonePedometer() {
    m_readOK = false;
    m_pedometerGone = true;
    // Files named for the pedometer the reading began with must not carry another's records.
    ClearDataFolder();
    LogMajor("Reading of [%s] failed: its pedometer is gone; its files are removed",
             ForLog(m_portText).c_str());
}

// ---- server ----

bool CPodrixCOMData::ChooseServerAddress() {
    const std::string serial = DeviceSerial();
    for (int attempt = 0; attempt < 3 && Server().StepTimeLeft(); ++attempt) {
        std::string url;
        if (Server().GetServerURL(m_modelType, serial, url) == 1 && Server().SetDataEndpoint(url)) {
            m_serverUnreachable = false;
            return true;
        }
        m_serverUnreachable = Server().LastCallUnreachable();
    }
    LogMajor("GetServerURL is Failed");
    return false;
}

// The server's weight, stride and goal are kept whatever the result. The last numbers, upload date
// and init date are taken only on 0. Results: negative or refused sets m_bindFailed, 2006 sets
// m_deviceLost, 0 clears both, and 1001 sets m_keepRange, which skips widening an unconfirmed
// range.
int CPodrixCOMData::BindCheck(const std::string& timeStamp) {
    ReaderBindQuery query;
    query.sequenceId = timeStamp;
    query.machineSerial = Text(m_machineInfo.m_serial);
    query.deviceSerial = DeviceSerial();
    query.modelType = m_modelType;
    query.stride = m_initInfo.m_stride;
    query.weight = m_initInfo.m_weight;
    query.goal = m_initInfo.m_goal;
    // The init date-time is the one this check brings; without it the day read falls back to
    // the device's own clock.
    m_serverInitDateTime.clear();
    ReaderBindAnswer answer;
    const int result = Server().BindCheck(query, answer);
    m_serverWeight = answer.weight;
    m_serverStride = answer.stride;
    m_serverGoal = answer.goal;
    if (result == 0) {
        m_lastDayID = answer.lastDayID;
        m_lastHourID = answer.lastHourID;
        m_lastTime = answer.lastUploadDate;
        m_serverInitDateTime = answer.initDate;
    }
    LogInfo("BindCheckResult Result is [%d]", result);
    m_serverUnreachable = result < 0 && Server().LastCallUnreachable();
    if (result < 0 || IsRequestRefused(result)) {
        // A refused request says nothing about the owner: taking it as "bound to nobody" would
        // send the user to register a pedometer that may well be registered.
        m_bindFailed = true;
    } else if (result == 2006) {
        m_deviceLost = true;
    } else if (result == 0) {
        m_bindFailed = false;
        m_deviceLost = false;
    } else if (result == 1001) {
        m_keepRange = true;
    }
    return result;
}

// ---- records ----

bool CPodrixCOMData::CallGetDataNew(int kind, std::vector<CommhosuInfo>& records, int& count,
                                    int& lastNumber, char* lastTime, const char* initDateTime,
                                    std::optional<CommhosuInfo>& anchor) {
    const std::string serial = DeviceSerial();
    const char* model = ModelName(m_modelType);
    count = 0;
    anchor.reset();
    CommhosuInfo held;
    PresetCommhosuInfo(held);
    bool found = false;
    bool ok = m_device->GetDataNew(serial.c_str(), m_port, records.data(), count, kind, lastNumber,
                                   lastTime, "00:00:00", initDateTime,
                                   model != nullptr ? model : "", held, found);
    lastTime[31] = '\0';
    if (count < 0 || count > static_cast<int>(records.size())) {
        LogMajor("GetDataNew returned %d records for room of %zu", count, records.size());
        count = 0;
        return false;
    }
    if (ok && found) {
        held.m_date[sizeof held.m_date - 1] = '\0';
        held.m_time[sizeof held.m_time - 1] = '\0';
        anchor = held;
    }
    return ok;
}

bool CPodrixCOMData::ReadRecords(int kind, std::vector<CommhosuInfo>& records, int& count,
                                 int& lastNumber, std::optional<CommhosuInfo>& anchor) {
    const bool days = kind == kDayKind;
    // The buffer holds the most records of this kind, each preset before the device fills it.
    records.resize(days ? kMaxDayRecords : kMaxHourRecords);
    for (CommhosuInfo& r : records) PresetCommhosuInfo(r);
    count = 0;
    char lastTime[32] = {};
    CopyText(lastTime, m_lastTime);
    const std::string lastTimeBefore = lastTime;
    // Without a server init date, the device's own date and time, joined by a space, stand in.
    if (m_serverInitDateTime.empty()) {
        m_serverInitDateTime = Text(m_initInfo.m_date) + " " + Text(m_initInfo.m_time);
    }
    char initDateTime[32] = {};
    CopyText(initDateTime, m_serverInitDateTime);
    LogInfo(days ? "PedDayNum:[%d],strLastTime:[%s]." : "PedHourNum:[%d],strLastTime:[%s].",
            lastNumber, ForLog(lastTime).c_str());

    // A read after a record number asks the device for that record too (the anchor): it shows
    // whether the device still holds what the server has, so a read of only the new records
    // is widened to all of them just when the device holds something unexpected.
    int asked = lastNumber;
    bool ok = false;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        if (attempt > 0) Clock::Instance().SleepMs(100);
        // The device call updates lastNumber, so each retry asks again from the same number.
        lastNumber = asked;
        ok = CallGetDataNew(kind, records, count, lastNumber, lastTime, initDateTime, anchor);
    }
    if (!ok) {
        LogMajor(days ? "Get Day Data Fail ." : "Get Hour Data Fail.");
        m_readOK = false;
        return false;
    }
    const CommhosuInfo* held = anchor ? &*anchor : nullptr;
    // The range is checked against the last time as it stood before the read, since the read
    // overwrites lastTime.
    const bool inRange = CheckDataTime(lastTimeBefore, initDateTime, kind, held);
    LogInfo("ret [%d]", inRange ? 1 : 0);
    const CommhosuInfo* newest = count > 0 ? &records[count - 1] : held;
    if (newest != nullptr) {
        LogCp(TRVX::Info, "计步器最后一条时间[%s][%s]", ForLog(Text(newest->m_date)).c_str(),
              ForLog(Text(newest->m_time)).c_str());
    }
    // A read that asked for everything already holds all the device has: asking again the same
    // way would only return the same records.
    auto widen = [&](const char* why) {
        if (asked < 0) {
            LogInfo("%s: the read already holds every record; not read again", why);
            return true;
        }
        LogInfo("%s: reading every record", why);
        lastNumber = -1;
        asked = -1;
        anchor.reset();
        if (!CallGetDataNew(kind, records, count, lastNumber, lastTime, initDateTime, anchor)) {
            LogMajor(days ? "Get Day Data Fail ." : "Get Hour Data Fail.");
            m_readOK = false;
            return false;
        }
        return true;
    };
    if (!inRange && !m_keepRange && !widen("range not confirmed")) return false;
    // Nothing came back, not even the anchor: the device was reset or is another one.
    if (count == 0 && !anchor && !widen("no record after the last one")) return false;
    // The hour read's last time feeds LastTimeAfterHours in WriteQS510HourInfo.
    if (!days) m_hourLastTimeBuffer = lastTime;
    return true;
}

// ---- files ----

ReadingFiles CPodrixCOMData::Files(const std::string& timeStamp) const {
    return ReadingFiles{m_dataDir, timeStamp, m_modelType, DeviceSerial()};
}

void CPodrixCOMData::LogWriterStart(const char* writer, const std::string& timeStamp) const {
    LogInfo("%s comPort[%s],dateTime[%s]", writer, ForLog(m_portText).c_str(), timeStamp.c_str());
}

// Models the reader does not read get no files. The server form also rewrites the temp init file,
// and succeeds only if both writes do.
bool CPodrixCOMData::WritePedInitInfo(const std::string& timeStamp, bool serverForm) {
    LogWriterStart("WritePedInitInfo", timeStamp);
    if (!IsReadByReader(m_modelType)) return false;
    try {
        PedInitInfo info;
        info.m_Stride = m_initInfo.m_stride;
        info.m_Weight = m_initInfo.m_weight;
        info.m_Goal = m_initInfo.m_goal;
        info.m_InitDateTime = Text(m_initInfo.m_date) + " " + Text(m_initInfo.m_time);
        bool written = ::podrix::WritePedInitInfo(Files(timeStamp), info);
        if (serverForm) {
            TempInitInfo temp{m_initInfo.m_stride, m_initInfo.m_goal, m_initInfo.m_weight,
                              DeviceSerial()};
            written = WriteTempInitInfo(m_dataDir, temp) && written;
        }
        return written;
    } catch (const std::exception& e) {
        LogMajor("Failed to WritePedInitInfo catch [%s]", e.what());
        return false;
    }
}

bool CPodrixCOMData::WriteDeviceConnectInfo(const std::string& timeStamp) {
    LogWriterStart("WriteDeviceConnectInfo", timeStamp);
    if (!IsReadByReader(m_modelType)) return false;
    try {
        return ::podrix::WriteDeviceConnectInfo(Files(timeStamp), m_port);
    } catch (const std::exception& e) {
        LogMajor("Failed to WriteDeviceConnectInfo catch [%s]", e.what());
        return false;
    }
}

bool CPodrixCOMData::WriteQS510DayInfo(const std::string& timeStamp) {
    LogWriterStart("WriteQS510DayInfo", timeStamp);
    if (!IsReadByReader(m_modelType)) return false;
    try {
        const ReadingFiles files = Files(timeStamp);
        // The day file exists from before the pedometer is asked; a failed read leaves it empty.
        if (!::podrix::WriteQS510DayInfo(files, {})) return false;
        if (!SamePedometerAnswers("the day read")) {
            EndReadingOfGonePedometer();
            return false;
        }
        std::vector<CommhosuInfo> records;
        int count = 0;
        std::optional<CommhosuInfo> anchor;
        if (!ReadRecords(kDayKind, records, count, m_lastDayID, anchor)) return false;
        std::optional<std::string> initDay =
            PedometerInitDay(Text(m_initInfo.m_date), Text(m_initInfo.m_time));
        if (!initDay) {
            LogMajor("day catch [invalid pedometer date %s %s]",
                     ForLog(Text(m_initInfo.m_date)).c_str(),
                     ForLog(Text(m_initInfo.m_time)).c_str());
            m_readOK = false;
            return false;
        }
        // With an anchor, the last day number is computed over count + 1 records with the anchor
        // first. For example, count 0 gives the anchor's own day. The anchor is then removed so it
        // is not written again.
        if (anchor) {
            // The anchor was uploaded before and stays out of the file, but it is still the
            // device's last day when nothing newer came back.
            records.insert(records.begin(), *anchor);
            m_lastDayID = LastDayNumber(records.data(), count + 1, *initDay);
            records.erase(records.begin());
        } else {
            m_lastDayID = LastDayNumber(records.data(), count, *initDay);
        }
        LogInfo("PedLastDayNum:[%d],DataLength:[%d].", m_lastDayID, count);
        LogInfo("filename: %s .",
                DayInfoFileName(files.m_serial, m_modelType, timeStamp).value_or("").c_str());
        std::vector<PedDayInfo> dayList;
        dayList.reserve(count);
        for (int i = 0; i < count; ++i) {
            const CommhosuInfo& r = records[i];
            PedDayInfo day;
            day.m_Time = Text(r.m_date);
            day.m_StepNumber = r.m_int10StepNumber;
            day.m_WalkDistance = r.m_int11WalkDistance;
            day.m_WalkTime = r.m_int12WalkTime;
            day.m_CalorieConsumed = r.m_calorieConsumed;
            day.m_FatConsumed = r.m_fatConsumed;
            day.m_ExerciseAmount = r.m_exerciseAmount;
            day.m_DayPacket = r.m_int9DayNumber;
            dayList.push_back(std::move(day));
        }
        LogCp(TRVX::Info, "写数据");
        const bool written = ::podrix::WriteQS510DayInfo(files, dayList);
        LogCp(TRVX::Info, "写数据结束");
        return written;
    } catch (const std::exception& e) {
        LogMajor("day catch [%s]", e.what());
        m_readOK = false;
        return false;
    }
}

bool CPodrixCOMData::WriteQS510HourInfo(const std::string& timeStamp) {
    LogWriterStart("WriteQS510HourInfo", timeStamp);
    if (!IsReadByReader(m_modelType)) return false;
    try {
        const ReadingFiles files = Files(timeStamp);
        if (!::podrix::WriteQS510HourInfo(files, {})) return false;
        if (!SamePedometerAnswers("the hour read")) {
            EndReadingOfGonePedometer();
            return false;
        }
        std::vector<CommhosuInfo> records;
        int count = 0;
        std::optional<CommhosuInfo> anchor;
        if (!ReadRecords(kHourKind, records, count, m_lastHourID, anchor)) return false;
        // The next reading's last time comes from the device's last hour time and today's date.
        m_lastTime = LastTimeAfterHours(m_hourLastTimeBuffer, TodayYmd());
        LogInfo("PedLastHouryNum:[%d],DataLength:[%d].", m_lastHourID, count);
        LogInfo("LastTime %s.", ForLog(m_lastTime).c_str());
        std::vector<PedHourInfo> hourList;
        hourList.reserve(count);
        for (int i = 0; i < count; ++i) {
            const CommhosuInfo& r = records[i];
            std::optional<std::string> key = MakeHourKey(Text(r.m_date), Text(r.m_time));
            // Records whose date and time give no hour key are left out of the file.
            if (!key) continue;
            PedHourInfo hour;
            hour.m_HourKey = *key;
            hour.m_HourValue1 = r.m_int7HourValue1;
            hour.m_HourValue2 = r.m_int8HourValue2;
            hour.m_HourValue3 = r.m_int3HourValue3;
            hour.m_HourValue4 = r.m_int4HourValue4;
            hour.m_HourPacket = r.m_int5HourNumber;
            hourList.push_back(std::move(hour));
        }
        LogCp(TRVX::Info, "写数据");
        const bool written = ::podrix::WriteQS510HourInfo(files, hourList);
        LogCp(TRVX::Info, "写数据结束");
        return written;
    } catch (const std::exception& e) {
        LogMajor("hour catch [%s]", e.what());
        m_readOK = false;
        return false;
    }
}

// Writes the last numbers and last time as updated by the day and hour reads.
bool CPodrixCOMData::WritePackageInfo(const std::string& timeStamp) {
    LogWriterStart("WritePackageInfo", timeStamp);
    if (!IsReadByReader(m_modelType)) return false;
    PackageInfo package;
    package.m_LastDayID = m_lastDayID;
    package.m_LastHourID = m_lastHourID;
    package.m_LastUploadDate = m_lastTime;
    return ::podrix::WritePackageInfo(Files(timeStamp), package);
}

}  // namespace podrix::reader
