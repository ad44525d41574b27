// CPodrixControl: the main program's model of the pedometers just read. It finds the files the
// reader program wrote, asks the server who owns each device, loads the records the server does
// not hold yet, uploads them, records the outcome in the bind-info file and looks after the
// pedometer's clock. Its `active` sequence runs once per reading on the main dialog's worker.
//
// Thread safety: one thread at a time runs the operations (the worker, or the user-interface
// thread while no worker runs). The cycle flags are atomic bytes because the user-interface
// thread's handlers set some of them while a worker may be running.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/control/control_services.h"
#include "foundation/codepage.h"
#include "foundation/device_records.h"
#include "foundation/settings.h"
#include "net/message/rule_text.h"

class CPodrixMessage;

namespace podrix {

// The service's home page, opened when no other address is known.
inline constexpr Setting kHomeUrl{"HOME_URL", "http://127.0.0.1:8090/"};

// Whether the web page of the upload's answer opens after each successful upload, in the main
// window's cycle and after the account forms' upload (users who sync several times a day may
// turn it off).
inline constexpr Setting kOpenPageAfterUpload{"OPEN_PAGE_AFTER_UPLOAD", "1"};

// Created (empty) in the application folder when a log upload failed.
inline constexpr char kLogUploadFailedMarker[] = "logUploadFailed.dat";

// Result codes of `active` besides the upload's own codes.
inline constexpr int kActiveFailed = -1;         // folder, a device file or the upload
inline constexpr int kActiveNoConnectInfo = -2;  // no connect entry, also after one retry
inline constexpr int kActiveNewDevice = 2;       // bound to nobody: loaded, nothing uploaded
inline constexpr int kActiveBindFailed = 7;      // bind check failed, server unreachable or busy
inline constexpr int kActiveDeviceLost = 8;      // bind check answered 2006

inline constexpr int kBindResultDeviceLost = 2006;
inline constexpr int kServerBusy = 9999;
// A clock that differs from the server's by this much (or more) is shown as wrong.
inline constexpr long long kTimeErrorSeconds = 90000;

// The zone of the service's time stamps, in hours east of GMT.
inline constexpr Setting kServiceTimeZone{"SERVICE_TIME_ZONE", "8"};
int ServiceTimeZone();
// Whether `offset` (hours) is one of the zones the time form offers.
bool IsPedometerZone(int offset);
// Seconds to add to a time of the service's zone to read it in zone `offset`; 0 when `offset`
// is none of the time form's zones (the pedometer then keeps the service's zone).
long long ZoneShiftSeconds(int offset);

using Flag = std::atomic<std::uint8_t>;

class CPodrixControl {
public:
    // Uses the given services (not owned, outliving the object). A null `server` means the
    // messaging object's real SOAP calls; `pedometer` and `desktop` are required (the program
    // hands in the device library's and the desktop's, tests their fakes).
    CPodrixControl(IControlServer* server, IPedometerAccess* pedometer, IDesktop* desktop);
    ~CPodrixControl();
    CPodrixControl(const CPodrixControl&) = delete;
    CPodrixControl& operator=(const CPodrixControl&) = delete;

    // --- The reading cycle ---

    // The service address lookup that precedes `active`: 1 when the data service's address
    // is known now, 0 when the lookup was refused, -1 when it failed.
    int GetServerURL(int typeCode);

    // Loads and uploads the reading of model `typeCode`; the upload's text goes to `message`.
    // Returns 0 on success, the upload's refusal code, or one of the kActive* codes.
    int active(int typeCode, WideString& message);
    // Bind check of every connect entry; 0, a negative error or the server's result code.
    int CheckUserBind();
    // The upload after a registration or a binding: the bind check over the last reading's
    // connect entries (read again when the cycle used them up), then the upload of each device
    // now bound. 0 on success, the upload's refusal code (3003: from tomorrow), or one of the
    // kActive* codes (kActiveNewDevice: the device still belongs to nobody).
    int UploadAfterBinding(WideString& message);
    // Position of the device in m_DeviceList, or m_DeviceList.size() when it is not there.
    std::size_t findByDeviceSerial(const std::string& deviceSerial) const;
    // The model of the first connect-info file in the data folder.
    bool FindInputFile(int& typeCode);

    // Readers of one device's files into `record` (true when the file could be read).
    bool GetPedInitInfoList(const std::string& path, DeviceRecord& record);
    bool GetPedDayInfoList(const std::string& path, DeviceRecord& record);
    bool GetPedHourInfoList(const std::string& path, DeviceRecord& record);
    bool GetPackageInfoList(const std::string& path, DeviceRecord& record);
    bool WritePedBindInfo(const std::string& path, const DeviceRecord& record);

    // Empties the connect list, the device list, the working record and the last-upload texts.
    void Reset();
    // Sets m_DataPath; false (logged) when the user's data folder is unknown.
    bool SetDataPath();
    // SetDataPath, then deletes every file of the data folder created before today.
    bool ClearOldDataFiles();
    // SetDataPath, then deletes every file but the bind-info files.
    bool ClearDataFolder();

    // True when the pedometer's clock `deviceDateTime` ("YYYY/MM/DD hh:mm:ss") is 25 hours or
    // more away from `serverTime` (14 digits, in the pedometer's zone). Unparsable texts give
    // false.
    static bool IsClockFarOff(const std::string& deviceDateTime, const std::string& serverTime);
    // `serviceStamp` (14 digits, the service's zone) in the pedometer's zone: the one it was last
    // calibrated to. Unparsable text comes back as it is.
    std::string InPedometerZone(const std::string& serviceStamp) const;
    // Sets the pedometer's clock to the server's when it is a little off (models whose clock
    // policy is kAutoCorrect); asks the main window to let the user do it when it is far off.
    // Both clocks are compared in the pedometer's zone, so a chosen zone is never undone.
    // `portName` is the port number text.
    void AutoModifyTime(const std::string& portName);

    // Opens `url` (or the home page when empty) in the browser: the default browser when
    // `useDefaultBrowser`, else whatever the desktop chooses. Only http and https addresses.
    void OpenWebPage(bool useDefaultBrowser, const std::string& url);
    // How AutoModifyTime sends a message to the main window (and waits for it to be handled);
    // set by the program. Without it the message is only logged.
    void SetMainWindowSender(std::function<void(int message)> send);

    // The upload of `record`, as `active` runs it; on success also stores the last-upload
    // results. Returns the result text.
    std::string UploadData(WideString& message, DeviceRecord& record);
    // The account operations of the messaging object for the forms: the server's result code,
    // -1 when the call failed (or no messaging object exists).
    int sendAthenCode(int typeCode, const WideString& userName, const WideString& mobile,
                      WideString& message);
    int OnRegistUsr(int typeCode, const WideString& userName, const WideString& mobile,
                    const WideString& authCode, WideString& message);
    int OnBindUsr(int typeCode, const WideString& userName, const WideString& password,
                  const WideString& flag, WideString& message, RuleEntry& rule);

    // The real messaging object (the account and settings forms use it directly), made on
    // first use: the TLS and SOAP machinery stays unloaded while nothing talks to the server.
    // Null when the control object runs with a test server.
    CPodrixMessage* Message();

    // --- The user's history ---

    // Keeps every day and hour record of the readings in the data folder in the history file,
    // each marked with whether it reached the service in this object's last upload. Called
    // after a cycle's outcome is known; never fails the cycle: a history that cannot be
    // written is only logged. A damaged or foreign history file is moved aside and the user
    // told once through the notice sender.
    void KeepHistory();
    // Where that one message goes (UTF-8); called on the thread that runs KeepHistory.
    void SetHistoryNoticeSender(std::function<void(const std::string& text)> send);
    // The history file; default HistoryFilePath().
    void SetHistoryFile(std::string path) { m_historyFile = std::move(path); }

    // --- State read by the main dialog and the forms ---

    // Cycle flags (the main dialog's; the account forms run the same kind of worker).
    Flag m_DeviceConnectFlag{0};
    Flag m_UploadSuccess{0};
    // The last cycle's success sent nothing: the reading held nothing the service lacks.
    Flag m_NothingNew{0};
    Flag m_ServerOK{1};
    // The last cycle stopped because the service could not be reached (lookup, bind check or
    // upload failed for want of a network): its reading's files are still to be uploaded.
    Flag m_ServerUnreachable{0};
    Flag m_NetErrorShown{0};
    Flag m_NewDevice{0};
    Flag m_DeviceLost{0};
    Flag m_Ready{1};
    // Set by the control object itself.
    Flag m_BindTomorrow{0};
    Flag m_NeedUpdate{0};
    Flag m_TimeError{0};
    // Set by the time form after its packet step; cleared when the pedometer is unplugged.
    std::atomic<int> m_PacketsClosed{0};

    std::string m_DataPath;  // data folder with the trailing "/"
    std::string m_PortName;  // port number text, set by the main dialog

    // Last-upload results (narrow text).
    std::string m_LastDeviceSerial;
    std::string m_UserName;
    std::string m_UserWeight;
    std::string m_UserGoal;
    std::string m_UserStepNumber;
    std::string m_WebURL;
    // The address the service gave with its announcement of a new version (m_NeedUpdate).
    std::string m_UpdateUrl;
    std::string m_UploadTime;  // 14-digit local time
    WideString m_UploadMessage;

    std::string m_DeviceInitDateTime;  // pedometer clock of the last device read
    std::string m_ServerTime;          // bind check's time stamp (14 digits)
    long long m_BindCheckTime = 0;     // seconds since 1970 when the last bind check started
    // The stride last taken from the temp init file or saved by the settings forms.
    int m_UserStride = 0;

    std::vector<DeviceConnectInfo> m_ConnectList;
    std::vector<DeviceRecord> m_DeviceList;
    DeviceRecord m_WorkingRecord;

private:
    // The steps of `active`, in order. Each returns 0 (or true) to go on, else the outcome.
    // Data folder set and the user's stride from the temp init file.
    bool PrepareDataFolder();
    // The connect entries of today's connect-info file of model `typeCode`.
    int LoadConnectEntries(int typeCode);
    // The bind check of every entry as an `active` outcome (0: go on).
    int BindCheckOutcome();
    // Uploads each connected device; stops at a device bound to nobody (kActiveNewDevice).
    int UploadConnectedDevices(WideString& message);
    bool LoadUnboundDevice(const DeviceConnectInfo& entry);
    // Loads and uploads the device at m_DeviceList[pos]; `result` gets the upload's code.
    // False when its files could not be loaded.
    bool UploadDevice(const DeviceConnectInfo& entry, std::size_t pos, WideString& message,
                      int& result);
    void SendLogs(const DeviceRecord& record);

    // Loads init info, day, hour and package files of connect entry `entry` into `record`.
    // Also updates the device init date-time. False at the first file that fails.
    bool LoadDeviceFiles(const DeviceConnectInfo& entry, DeviceRecord& record);
    void ReadConnectInfo(const std::string& fileName);
    void StoreLastUploadResults(const DeviceRecord& record, const WideString& message);
    void NoteLogUploadFailure();
    // The server's time now: the bind check's time stamp moved on by the time since the check.
    std::string CurrentServerTime() const;

    std::mutex m_messageMutex;  // guards the creation of m_CPodrixMessage
    bool m_realServer = false;
    std::unique_ptr<CPodrixMessage> m_CPodrixMessage;
    std::unique_ptr<IControlServer> m_ownServer;
    IControlServer* m_server = nullptr;
    IPedometerAccess* m_pedometer = nullptr;
    IDesktop* m_desktop = nullptr;
    std::function<void(int)> m_sendToMainWindow;

    // What the service did with one pedometer's records in this cycle, for the history.
    struct HistoryNote {
        std::string serial;
        std::string account;   // the bind check's user name, UTF-8
        bool bound = false;    // the bind check named an owner
        std::string keptFrom;  // the service holds every record before this day (YYYYMMDD)
        bool uploaded = false;
        std::vector<std::string> sentDays;  // YYYYMMDD of the days the upload carried
        int goal = 0;
    };
    void NoteHistory(const DeviceRecord& record, const std::string& keptFrom, bool uploaded);
    std::vector<HistoryNote> m_historyNotes;
    std::string m_historyFile;
    std::function<void(const std::string&)> m_historyNotice;
};

}  // namespace podrix
