/*
 * Runs the pedometer reading cycle. The reader program leaves a connect file in the data folder;
 * each listed device is checked for binding with the server. Each bound device's init, day, hour
 * and package files are then uploaded, and the results are kept for the forms. It also brings the
 * pedometer's clock to the server's time, opens web pages, and forwards the registration and
 * binding calls to the messaging object. The server, the pedometer and the desktop are interfaces
 * handed in; with no server given, it builds one over a messaging object that is created on first
 * use. The connect list, device list, working record and server time carry state from active to
 * UploadAfterBinding and AutoModifyTime.
 */
#include "client/control/podrix_control.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "client/control/message_server.h"
#include "foundation/calendar.h"
#include "foundation/clock.h"
#include "foundation/env_utils.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "net/message/podrix_message.h"
#include "net/wire/refusals.h"
#include "platform/paths.h"
#include "platform/serial_ports.h"
#include "store/data_folder.h"
#include "store/device_files.h"
#include "store/side_files.h"

namespace podrix {
namespace {

// Fails when the span runs past the text or holds a non-digit. Digits("2a", 0, 2, v) fails at the
// "a", and Digits("12", 1, 2, v) fails on length.
bool Digits(const std::string& text, size_t pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Checks ranges only; the day is not checked against the length of its month.
bool Plausible(const LocalTime& t) {
    return t.year >= 1900 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// "YYYY/MM/DD hh:mm:ss": characters 0-3, 5-6, 8-9, 11-12, 14-15, 17-18.
std::optional<LocalTime> ParseDeviceDateTime(const std::string& text) {
    LocalTime t;
    if (!Digits(text, 0, 4, t.year) || !Digits(text, 5, 2, t.month) || !Digits(text, 8, 2, t.day) ||
        !Digits(text, 11, 2, t.hour) || !Digits(text, 14, 2, t.minute) ||
        !Digits(text, 17, 2, t.second) || !Plausible(t)) {
        return std::nullopt;
    }
    return t;
}

// Seconds and FromSeconds convert through the local time zone, so adding a number of seconds
// between them moves a local wall-clock time.
long long Seconds(const LocalTime& t) {
    return std::chrono::duration_cast<std::chrono::seconds>(FromLocalTime(t).time_since_epoch())
        .count();
}

LocalTime FromSeconds(long long seconds) {
    return ToLocalTime(Clock::TimePoint(std::chrono::seconds(seconds)));
}

long long NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               Clock::Instance().Now().time_since_epoch())
        .count();
}


// The upload's result text as a result code. "ERROR" (nothing was sent, or no answer) and any
// other text that is not a number is a failed upload, never a success.
int UploadResultCode(const std::string& text) {
    // At most nine digits after an optional "-", so atoi cannot overflow an int. "3003" gives
    // 3003, "-12" gives -12, and "ERROR", "", "-" and "1234567890" all give kActiveFailed.
    size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
    if (text.size() == start || text.size() > start + 9 ||
        !IsAllDigits(std::string_view(text).substr(start))) {
        return kActiveFailed;
    }
    return std::atoi(text.c_str());
}

bool IsWebAddress(const std::string& url) {
    auto starts = [&](const char* scheme) {
        size_t n = std::char_traits<char>::length(scheme);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        }
        return true;
    };
    if (!starts("http://") && !starts("https://")) return false;
    // A browser gets the address as one argument: no blanks or control characters in it.
    return std::none_of(url.begin(), url.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
}

}  // namespace

// With no server given, the control object owns a messaging-backed server whose getter calls
// Message(). Message() returns null whenever a server was handed in.
CPodrixControl::CPodrixControl(IControlServer* server, IPedometerAccess* pedometer,
                               IDesktop* desktop) {
    if (server == nullptr) {
        m_realServer = true;
        m_ownServer = MakeMessageControlServer([this]() -> CPodrixMessage& { return *Message(); });
        server = m_ownServer.get();
    }
    m_server = server;
    m_pedometer = pedometer;
    m_desktop = desktop;
    // With the real server, the proxy file is only read here, into a discarded value. A server
    // handed in loads its settings at once.
    if (m_realServer) {
        // proxy.dat is read (and made when missing) now; the messaging object reads it again
        // when it is made.
        if (std::string dir = platform::AppDataDir(); !dir.empty()) {
            ProxySettings unused;
            ReadProxyFile(dir + "/" + kProxyFileName, unused);
        }
    } else {
        m_server->LoadProxySettings();
    }
}

// A lock guards the creation so that two threads reaching this first make only one object. Proxy
// settings are loaded once, on creation.
CPodrixMessage* CPodrixControl::Message() {
    if (!m_realServer) return nullptr;
    std::lock_guard<std::mutex> lock(m_messageMutex);
    if (!m_CPodrixMessage) {
        m_CPodrixMessage = MakeMessagingObject();
        m_CPodrixMessage->LoadProxySettings();
    }
    return m_CPodrixMessage.get();
}

CPodrixControl::~CPodrixControl() = default;

void CPodrixControl::SetMainWindowSender(std::function<void(int)> send) {
    m_sendToMainWindow = std::move(send);
}

// ---------------------------------------------------------------------------------------------
// The reading cycle

int CPodrixControl::GetServerURL(int typeCode) {
    // Marks the server unreachable only for a failed call (a negative result); a refusal or an
    // unserved model (0) clears the mark.
    const int result = m_server->GetServerURL(typeCode);
    m_ServerUnreachable = result < 0 && m_server->LastCallUnreachable() ? 1 : 0;
    return result;
}

// Each step's non-zero result ends the cycle with that code, in this order: data folder, connect
// entries, bind check. The upload's result is returned after the clock check, which runs only for
// models whose policy asks the user about a far-off clock. The check compares the last loaded init
// time with the bind check's server time, shifted into the pedometer's zone.
int CPodrixControl::active(int typeCode, WideString& message) {
    Reset();
    m_ServerUnreachable = 0;
    m_server->LoadProxySettings();
    if (!PrepareDataFolder()) return kActiveFailed;
    if (int loaded = LoadConnectEntries(typeCode); loaded != 0) return loaded;
    if (int bind = BindCheckOutcome(); bind != 0) return bind;
    int result = UploadConnectedDevices(message);
    if (ModelClockPolicy(typeCode) == ClockPolicy::kFarOffPrompt) {
        m_TimeError = IsClockFarOff(m_DeviceInitDateTime, InPedometerZone(m_ServerTime)) ? 1 : 0;
    }
    return result;
}

// Runs without Reset, so the connect entry that active left for an unbound device is checked and
// uploaded again. Only when no entry is left are the entries reloaded, for the model of the
// working record.
int CPodrixControl::UploadAfterBinding(WideString& message) {
    LogInfo("@UploadAfterBinding");
    m_NothingNew = 0;
    m_BindTomorrow = 0;
    if (m_ConnectList.empty()) {
        if (!PrepareDataFolder()) return kActiveFailed;
        const int model = m_WorkingRecord.m_TypeCode;
        if (int loaded = LoadConnectEntries(model); loaded != 0) return loaded;
    }
    int result = BindCheckOutcome();
    if (result == 0) result = UploadConnectedDevices(message);
    // The registration's or binding's upload is a cycle of its own for the history.
    KeepHistory();
    return result;
}

bool CPodrixControl::PrepareDataFolder() {
    // The stride from the temporary init file is taken when that file can be read; otherwise the
    // previous stride stays.
    if (!SetDataPath()) return false;
    if (std::optional<TempInitInfo> init = ReadTempInitInfo(m_DataPath))
        m_UserStride = init->m_Stride;
    return true;
}

// The connect file's name depends on the model and the current time stamp; an unknown model yields
// no name.
int CPodrixControl::LoadConnectEntries(int typeCode) {
    const std::optional<std::string> connectName = ConnectInfoFileName(typeCode, TimeStamp14());
    if (!connectName) {
        LogMajor("active: model type %d is not a known model", typeCode);
        return kActiveFailed;
    }
    ReadConnectInfo(*connectName);
    if (m_ConnectList.empty()) {
        // The reader program may still be writing it.
        Clock::Instance().SleepMs(500);
        ReadConnectInfo(*connectName);
    }
    if (m_ConnectList.empty()) {
        LogMajor("active: no connect entry in '%s%s'", m_DataPath.c_str(), connectName->c_str());
        return kActiveNoConnectInfo;
    }
    return 0;
}

// Returns 0 only when the bind check succeeded. Negative, busy and refused answers all give
// kActiveBindFailed, so none of them leads to the registration forms.
int CPodrixControl::BindCheckOutcome() {
    int bind = CheckUserBind();
    LogInfo("Bindcheck Result is [%d]", bind);
    if (bind < 0) return kActiveBindFailed;
    if (bind == kBindResultDeviceLost) return kActiveDeviceLost;
    // A busy server says nothing about the owner; taking it as "bound to nobody" would send the
    // user to register a pedometer that may well be registered.
    if (bind == kServerBusy) return kActiveBindFailed;
    // Nor does a request the service refused to take (a wrong cipher IV, say).
    if (IsRequestRefused(bind)) return kActiveBindFailed;
    return 0;
}

// Starts as kActiveFailed, so a list that holds only unknown models returns a failure. Otherwise
// it returns the result of the last device uploaded. Unknown models are dropped without an upload.
int CPodrixControl::UploadConnectedDevices(WideString& message) {
    int result = kActiveFailed;
    while (!m_ConnectList.empty()) {
        const DeviceConnectInfo entry = m_ConnectList.front();
        const bool known = IsKnownModel(entry.m_TypeCode);
        size_t pos = known ? findByDeviceSerial(entry.m_DeviceSerial) : 0;
        // An entry whose serial has no record in the device list is treated as bound to nobody;
        // the cycle stops there with kActiveNewDevice, or with the result so far when its files
        // cannot be read.
        if (known && pos == m_DeviceList.size()) {
            // The entry stays: the bind check that follows a registration or a binding runs
            // over it again, and the upload after it needs its files.
            return LoadUnboundDevice(entry) ? kActiveNewDevice : result;
        }
        m_ConnectList.erase(m_ConnectList.begin());
        if (!known) continue;
        // A device whose files cannot be read ends the loop; the entries after it stay in the
        // list.
        if (!UploadDevice(entry, pos, message, result)) return result;
    }
    return result;
}

// The record is reset so that nothing of an earlier device stays in it. It is added to the device
// list only when all four files were read.
bool CPodrixControl::LoadUnboundDevice(const DeviceConnectInfo& entry) {
    m_WorkingRecord = DeviceRecord();
    m_WorkingRecord.m_DeviceSerial = entry.m_DeviceSerial;
    // The type first: the init-info reader takes nothing for an unknown model.
    m_WorkingRecord.m_TypeCode = entry.m_TypeCode;
    if (!LoadDeviceFiles(entry, m_WorkingRecord)) return false;
    m_DeviceList.push_back(m_WorkingRecord);
    m_NewDevice = 1;
    LogInfo("DeviceSerial[%s] is bound to nobody", entry.m_DeviceSerial.c_str());
    return true;
}

bool CPodrixControl::UploadDevice(const DeviceConnectInfo& entry, std::size_t pos,
                                  WideString& message, int& result) {
    // A reference into m_DeviceList; it stays valid until the erase below, because nothing is
    // added to the list before then.
    DeviceRecord& record = m_DeviceList[pos];
    if (!record.m_UpdateUrl.empty()) {
        LogInfo("URL is [%s]", UrlForLog(record.m_UpdateUrl).c_str());
        m_NeedUpdate = 1;
        m_UpdateUrl = record.m_UpdateUrl;
    }
    std::optional<std::string> bindName = BindInfoFileName(entry.m_DeviceSerial, entry.m_TypeCode);
    if (bindName) WritePedBindInfo(m_DataPath + *bindName, record);

    // The bind check's last upload day, before the package file overwrites it.
    const std::string lastUpload = record.m_LastUploadDate;
    // Drops the last six characters: a 14-character upload stamp keeps its first 8, the day. A
    // value of six characters or fewer gives an empty text.
    const std::string keptFrom =
        lastUpload.size() > 6 ? lastUpload.substr(0, lastUpload.size() - 6) : std::string();
    if (!LoadDeviceFiles(entry, record)) return false;

    const std::string resultText = m_server->UploadData(message, record);
    // Nothing the service lacks is a success without a request, not a failed reading.
    const bool nothingNew = resultText == kUploadNothingNew;
    // A nothing-new answer counts as 0, and the history records a successful upload only when a
    // request was sent.
    result = nothingNew ? 0 : UploadResultCode(resultText);
    if (result == kActiveFailed)
        LogMajor("UploadData gave no result code ('%s')", resultText.c_str());
    NoteHistory(record, keptFrom, result == 0 && !nothingNew);
    // Returning true keeps the loop going, so later devices are still tried; the files and the
    // record stay as they are.
    if (result == kActiveFailed && m_server->LastCallUnreachable()) {
        // The files stay for the next try; the logs go with the upload that reaches the service
        // (each would wait for the same network in vain now).
        m_ServerUnreachable = 1;
        LogMajor("UploadData: the service could not be reached; the reading is kept");
        return true;
    }
    SendLogs(record);

    if (resultText == "3003") m_BindTomorrow = 1;
    if (nothingNew) m_NothingNew = 1;
    // On success, the bind info is written again with what the upload filled in. The device's
    // record then moves to the end of the list, reloaded fresh from the files.
    if (result == 0) {
        if (bindName) WritePedBindInfo(m_DataPath + *bindName, record);
        // Without a request the service gave no user page: the last one known stays.
        const std::string lastPage = m_WebURL;
        StoreLastUploadResults(record, message);
        if (nothingNew) m_WebURL = lastPage;
        m_DeviceList.erase(m_DeviceList.begin() + static_cast<std::ptrdiff_t>(pos));
        m_NewDevice = 0;
        // Keep what the pedometer holds now in the device list for the forms.
        m_WorkingRecord = DeviceRecord();
        m_WorkingRecord.m_DeviceSerial = entry.m_DeviceSerial;
        m_WorkingRecord.m_TypeCode = entry.m_TypeCode;
        LoadDeviceFiles(entry, m_WorkingRecord);
        m_DeviceList.push_back(m_WorkingRecord);
    }
    return true;
}

void CPodrixControl::SendLogs(const DeviceRecord& record) {
    // OnUploadComLOG is called first in the expression, so the reader program's logs are sent even
    // when the main program's logs failed.
    bool logsSent = m_server->OnUploadLOG(record);
    logsSent = m_server->OnUploadComLOG(record) && logsSent;
    if (!logsSent) NoteLogUploadFailure();
}

int CPodrixControl::CheckUserBind() {
    LogInfo("CheckUserBind");
    // The time of this check is kept so that CurrentServerTime can age the server's stamp later.
    m_BindCheckTime = NowSeconds();
    // Only this check's answer may set the pedometer's clock: an earlier cycle's time is stale.
    m_ServerTime.clear();
    // The device list is rebuilt from the connect list. On the first non-zero answer the check
    // stops and keeps only the devices checked before it.
    m_DeviceList.clear();
    for (const DeviceConnectInfo& entry : m_ConnectList) {
        if (!IsKnownModel(entry.m_TypeCode)) continue;
        DeviceRecord record;
        record.m_DeviceSerial = entry.m_DeviceSerial;
        record.m_TypeCode = entry.m_TypeCode;
        // A missing init file name only leaves the record without init data; the check still runs.
        if (auto name =
                InitInfoFileName(entry.m_DeviceSerial, entry.m_TypeCode, entry.m_TimeStamp)) {
            GetPedInitInfoList(m_DataPath + *name, record);
        }
        std::string serverTime;
        int result = m_server->encodeUserCheck(record, serverTime, entry.m_TypeCode,
                                               entry.m_DeviceSerial, TimeStamp14());
        if (result != 0) {
            if (result < 0 && m_server->LastCallUnreachable()) m_ServerUnreachable = 1;
            return result;
        }
        // With several devices, the last checked device's server time wins.
        m_ServerTime = serverTime;
        m_DeviceList.push_back(std::move(record));
    }
    return 0;
}

std::size_t CPodrixControl::findByDeviceSerial(const std::string& deviceSerial) const {
    auto it = std::find_if(m_DeviceList.begin(), m_DeviceList.end(),
                           [&](const DeviceRecord& r) { return r.m_DeviceSerial == deviceSerial; });
    // Gives the index of the first record with that serial, or the list's size when none has it.
    return static_cast<std::size_t>(it - m_DeviceList.begin());
}

bool CPodrixControl::FindInputFile(int& typeCode) {
    if (!SetDataPath()) return false;
    std::vector<std::string> names;
    std::error_code ec;
    // On a listing error the error code is set and the loop sees no entries, so the search finds
    // nothing.
    for (const auto& e : std::filesystem::directory_iterator(m_DataPath, ec)) {
        std::error_code typeEc;
        if (e.is_directory(typeEc)) continue;
        names.push_back(e.path().filename().string());
    }
    // A stable order, as the folder listing of the system the programs came from had.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        size_t in = name.find("_In_");
        // Names without "_In_", or starting with it, are skipped. For the rest, the first table
        // model whose name appears anywhere in the file name decides, so the table's order matters
        // when several match.
        if (in == std::string::npos || in == 0) continue;
        for (const ModelEntry& m : kModelTable) {
            if (name.find(m.name) != std::string::npos) {
                typeCode = m.typeCode;
                return true;
            }
        }
    }
    return false;
}

bool CPodrixControl::GetPedInitInfoList(const std::string& path, DeviceRecord& record) {
    return podrix::GetPedInitInfoList(path, record);
}
bool CPodrixControl::GetPedDayInfoList(const std::string& path, DeviceRecord& record) {
    return podrix::GetPedDayInfoList(path, record);
}
bool CPodrixControl::GetPedHourInfoList(const std::string& path, DeviceRecord& record) {
    return podrix::GetPedHourInfoList(path, record);
}
bool CPodrixControl::GetPackageInfoList(const std::string& path, DeviceRecord& record) {
    return podrix::GetPackageInfoList(path, record);
}
bool CPodrixControl::WritePedBindInfo(const std::string& path, const DeviceRecord& record) {
    return podrix::WritePedBindInfo(path, record);
}

// Reads the init, day, hour and package files in that order and stops at the first one that is
// missing or unreadable. A failure leaves the record filled only up to that file.
bool CPodrixControl::LoadDeviceFiles(const DeviceConnectInfo& entry, DeviceRecord& record) {
    const std::string& s = entry.m_DeviceSerial;
    const int m = entry.m_TypeCode;
    const std::string& t = entry.m_TimeStamp;
    auto init = InitInfoFileName(s, m, t);
    if (!init || !GetPedInitInfoList(m_DataPath + *init, record)) return false;
    // Kept for the far-off clock check at the end of active; with several devices, the last one
    // loaded wins.
    m_DeviceInitDateTime = record.m_InitInfo.m_InitDateTime;

    auto day = DayInfoFileName(s, m, t);
    if (!day || !GetPedDayInfoList(m_DataPath + *day, record)) return false;
    LogInfo("DeviceSerial[%s],DayInfoList size is %d", s.c_str(),
            static_cast<int>(record.m_DayList.size()));

    auto hour = HourInfoFileName(s, m, t);
    if (!hour || !GetPedHourInfoList(m_DataPath + *hour, record)) return false;

    auto package = PackageInfoFileName(s, m, t);
    if (!package || !GetPackageInfoList(m_DataPath + *package, record)) return false;
    if (m != 3) {
        LogInfo("DeviceSerial[%s],HourInfoList size is %d", s.c_str(),
                static_cast<int>(record.m_HourList.size()));
    }
    return true;
}

void CPodrixControl::ReadConnectInfo(const std::string& fileName) {
    // Cleared first, so a missing or unreadable file leaves an empty list.
    m_ConnectList.clear();
    const std::string path = m_DataPath + fileName;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    GetDeviceConnectInfo(path, m_ConnectList);
}

void CPodrixControl::StoreLastUploadResults(const DeviceRecord& record, const WideString& message) {
    m_LastDeviceSerial = record.m_DeviceSerial;
    m_UserName = record.m_UserName;
    std::vector<std::string> texts = m_server->LastUploadTexts();
    // Pads a short answer with empty texts, so the three fields are always set.
    texts.resize(3);
    m_UserWeight = texts[0];
    m_UserGoal = texts[1];
    m_UserStepNumber = texts[2];
    m_WebURL = record.m_UserURL;
    m_UploadTime = TimeStamp14();
    m_UploadMessage = message;
}

void CPodrixControl::NoteLogUploadFailure() {
    // An empty marker beside the logs tells support that the last log upload failed.
    std::string dir = platform::AppDataDir();
    if (dir.empty()) return;
    std::string marker = dir + "/" + kLogUploadFailedMarker;
    // Opened with "w+", so an existing marker is emptied rather than added to.
    if (std::FILE* f = std::fopen(marker.c_str(), "w+")) {
        std::fclose(f);
    } else {
        LogMajor("Cannot create the log-upload marker '%s'", marker.c_str());
    }
}

// Clears what a cycle collects. The server time, the unreachable mark, the update and
// bind-tomorrow flags and the data path are left as they are.
void CPodrixControl::Reset() {
    m_NothingNew = 0;
    m_ConnectList.clear();
    for (DeviceRecord& r : m_DeviceList) {
        r.m_DayList.clear();
        r.m_HourList.clear();
    }
    m_DeviceList.clear();
    m_WorkingRecord = DeviceRecord();
    m_LastDeviceSerial.clear();
    m_UserName.clear();
    m_UserWeight.clear();
    m_UserGoal.clear();
    m_UserStepNumber.clear();
    m_WebURL.clear();
    m_UploadTime.clear();
    m_UploadMessage.clear();
}

// On failure the path is cleared, so later file names are not joined to a stale folder.
bool CPodrixControl::SetDataPath() {
    std::optional<std::string> dir = CurrentDataDir();
    if (!dir) {
        m_DataPath.clear();
        return false;
    }
    m_DataPath = *dir;
    return true;
}

bool CPodrixControl::ClearOldDataFiles() {
    if (!SetDataPath()) return false;
    return RemoveFilesBeforeToday(m_DataPath);
}

bool CPodrixControl::ClearDataFolder() {
    if (!SetDataPath()) return false;
    return podrix::ClearDataFolder(m_DataPath);
}

// ---------------------------------------------------------------------------------------------
// The pedometer's clock

int ServiceTimeZone() {
    const long long zone = kServiceTimeZone.IntValue();
    // A setting outside -12 to 14, or one that is not a number, falls back to 8.
    return zone >= -12 && zone <= 14 ? static_cast<int>(zone) : 8;
}

bool IsPedometerZone(int offset) {
    // Zones outside these ranges, 0 among them, are not shifted at all.
    return (offset >= 1 && offset <= 12) || (offset >= -11 && offset <= -5) || offset == -3;
}

long long ZoneShiftSeconds(int offset) {
    if (!IsPedometerZone(offset)) return 0;
    // Whole hours between the user's zone and the service's: with the service zone at 8, offset 9
    // gives 3600 and offset -5 gives -46800.
    return (static_cast<long long>(offset) - ServiceTimeZone()) * 3600;
}

std::string CPodrixControl::InPedometerZone(const std::string& serviceStamp) const {
    std::optional<LocalTime> t = ParseStamp14(serviceStamp);
    // A stamp that does not parse is returned as it came.
    if (!t) return serviceStamp;
    // Without a server object, the service's own zone is used, which makes the shift zero.
    const int zone = m_server != nullptr ? m_server->TimeZone() : ServiceTimeZone();
    return Stamp14(FromSeconds(Seconds(*t) + ZoneShiftSeconds(zone)));
}

bool CPodrixControl::IsClockFarOff(const std::string& deviceDateTime,
                                   const std::string& serverTime) {
    std::optional<LocalTime> device = ParseDeviceDateTime(deviceDateTime);
    std::optional<LocalTime> server = ParseStamp14(serverTime);
    // Either time failing to parse counts as not far off.
    if (!device || !server) return false;
    long long diff = Seconds(*device) - Seconds(*server);
    return diff >= kTimeErrorSeconds || diff <= -kTimeErrorSeconds;
}

std::string CPodrixControl::CurrentServerTime() const {
    std::optional<LocalTime> server = ParseStamp14(m_ServerTime);
    if (!server) return m_ServerTime;
    // Ages the bind check's stamp by the seconds since the check. A clock that went backwards adds
    // nothing.
    long long elapsed = m_BindCheckTime > 0 ? NowSeconds() - m_BindCheckTime : 0;
    if (elapsed < 0) elapsed = 0;
    return Stamp14(FromSeconds(Seconds(*server) + elapsed));
}

void CPodrixControl::AutoModifyTime(const std::string& portName) {
    LogInfo("@AutoModifyTime");
    // Does nothing until a bind check has supplied a server time; only models whose policy is
    // automatic correction go on.
    if (m_ServerTime.empty()) return;
    int typeCode = 0;
    if (!FindInputFile(typeCode) || ModelClockPolicy(typeCode) != ClockPolicy::kAutoCorrect) return;
    // `portName` is the port text after its "COM".
    const int port = platform::ParsePortText("COM" + portName);
    if (port < 0) {
        LogMajor("AutoModifyTime: port number '%s' is not usable", portName.c_str());
        return;
    }
    PedometerClock device;
    if (!m_pedometer->GetInitData(port, device)) {
        LogMajor("AutoModifyTime: GetInitData on port %d failed", port);
        return;
    }
    m_UserStride = device.stride;
    // The bind check's time stamp is as old as the upload that followed it; the pedometer is
    // compared with, and set to, the server's time as it is now.
    const std::string serverNow = InPedometerZone(CurrentServerTime());
    std::optional<LocalTime> deviceTime = ParseDeviceDateTime(device.date + " " + device.time);
    std::optional<LocalTime> serverTime = ParseStamp14(serverNow);
    if (!deviceTime || !serverTime) {
        LogMajor("AutoModifyTime: cannot compare device time '%s %s' with server time '%s'",
                 device.date.c_str(), device.time.c_str(), serverNow.c_str());
        return;
    }
    const long long deviceSeconds = Seconds(*deviceTime);
    const int timeSpan = static_cast<int>(Seconds(*serverTime) - deviceSeconds);
    // Up to 14 seconds either way is left alone and only logged.
    if (timeSpan >= -14 && timeSpan <= 14) {
        LogUtf8(TRVX::Info, "TimeSpan [服务器和计步器] is [%d]", timeSpan);
        return;
    }
    // Beyond 1799 seconds either way the clock is not written; the main window is sent 1025
    // instead, when a sender is set.
    if (timeSpan < -1799 || timeSpan > 1799) {
        LogInfo("AutoModifyTime: TimeSpan [%d] is too large, asking the user", timeSpan);
        if (m_sendToMainWindow) m_sendToMainWindow(1025);
        return;
    }

    PedometerClock write;
    // Weight and goal as last uploaded; the device's own where no upload told them.
    write.weight = std::atoi(m_UserWeight.c_str());
    if (write.weight <= 0) write.weight = device.weight;
    write.goal = std::atoi(m_UserGoal.c_str());
    if (write.goal <= 0) write.goal = device.goal;
    write.stride = device.stride;

    const LocalTime moved = FromSeconds(deviceSeconds + timeSpan);
    const LocalTime& d = *deviceTime;
    char date[64];
    char time[64];
    // The moved time equals the server's time. When it stays in the device's current hour, the
    // server's time is written as it is. Otherwise the clock goes to that hour's edge: device
    // 10:58:30 and server 11:00:10 give a span of 100, so 10:59:01 is written.
    if (moved.year == d.year && moved.month == d.month && moved.day == d.day &&
        moved.hour == d.hour) {
        std::snprintf(date, sizeof date, "%s/%s/%s", serverNow.substr(0, 4).c_str(),
                      serverNow.substr(4, 2).c_str(), serverNow.substr(6, 2).c_str());
        std::snprintf(time, sizeof time, "%s:%s:%s", serverNow.substr(8, 2).c_str(),
                      serverNow.substr(10, 2).c_str(), serverNow.substr(12, 2).c_str());
    } else {
        // Hour records are never moved into another hour: stay at the edge of the device's own.
        std::snprintf(date, sizeof date, "%d/%d/%d", d.year, d.month, d.day);
        std::snprintf(time, sizeof time, "%d:%s:%s", d.hour, timeSpan < 0 ? "01" : "59", "01");
    }
    write.date = date;
    write.time = time;
    if (m_pedometer->SetInitData(port, write)) {
        LogInfo("AutoModifyTime is OK! TimeSpan is [%d]", timeSpan);
    } else {
        LogMajor("AutoModifyTime: SetInitData on port %d failed", port);
    }
}

// ---------------------------------------------------------------------------------------------
// Web pages and forwarding

void CPodrixControl::OpenWebPage(bool useDefaultBrowser, const std::string& url) {
    const std::string home = kHomeUrl.Value();
    // An empty URL opens the configured home page.
    const std::string target = url.empty() ? home : url;
    if (!IsWebAddress(target)) {
        LogMajor("URL is [%s]: not an http or https address, not opened",
                 UrlForLog(target).c_str());
        return;
    }
    bool opened = false;
    // errno is cleared so that the log below reports only a failure from this attempt.
    errno = 0;
    if (useDefaultBrowser) {
        std::string browser = m_desktop->DefaultBrowser();
        if (browser.empty()) {
            opened = m_desktop->OpenWithDesktop(target);
        } else {
            opened = m_desktop->OpenWithProgram(browser, target);
            if (!opened && !url.empty()) opened = m_desktop->OpenWithProgram(browser, target);
            if (!opened) opened = m_desktop->OpenWithDesktop(target);
        }
    } else {
        opened = m_desktop->OpenWithDesktop(target);
    }
    // Logs 0 when a page was opened; otherwise errno, or -1 when nothing set it.
    LogInfo("ShellExecute is [%d]", opened ? 0 : (errno != 0 ? errno : -1));
    LogInfo("URL is [%s]", UrlForLog(target).c_str());
}

std::string CPodrixControl::UploadData(WideString& message, DeviceRecord& record) {
    std::string text = m_server->UploadData(message, record);
    // The results are kept for a nothing-new answer or a zero result code, the same two cases the
    // cycle counts as success.
    if (text == kUploadNothingNew || UploadResultCode(text) == 0)
        StoreLastUploadResults(record, message);
    return text;
}

int CPodrixControl::sendAthenCode(int typeCode, const WideString& userName,
                                  const WideString& mobile, WideString& message) {
    // These three calls need the messaging object and return -1 when the control object was given
    // a server of its own.
    CPodrixMessage* m = Message();
    return m != nullptr ? m->sendAthenCode(typeCode, userName, mobile, message) : -1;
}

int CPodrixControl::OnRegistUsr(int typeCode, const WideString& userName, const WideString& mobile,
                                const WideString& authCode, WideString& message) {
    CPodrixMessage* m = Message();
    return m != nullptr ? m->OnRegistUsr(typeCode, userName, mobile, authCode, message) : -1;
}

int CPodrixControl::OnBindUsr(int typeCode, const WideString& userName, const WideString& password,
                              const WideString& flag, WideString& message, RuleEntry& rule) {
    CPodrixMessage* m = Message();
    return m != nullptr ? m->OnBindUsr(typeCode, userName, password, flag, message, rule) : -1;
}

}  // namespace podrix
