// CPodrixCOMData: the reader program's device and data object. It owns the device object of
// the readings, the port, the model, what the pedometer reported, the server's answers of the
// bind check and the counters that say where the last upload ended; it runs the two reading
// sequences (with and without the server) and writes the reading's files into the data folder.
//
// Waits and retries go through podrix::Clock. Failures are results and log lines; a reading's
// outcome is told by the flags below, which the dialog reads once the worker has ended.
//
// Thread safety: the dialog thread sets the port and the read-OK flag before a worker starts
// and reads the flags after it ended; while a reading runs, only its worker uses the object.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/kivlink_records.h"
#include "net/message/podrix_message.h"
#include "reader/com_server.h"
#include "reader/pedometer.h"
#include "store/device_files.h"

namespace podrix::reader {

// The messaging object's environment of this user's system, proxy.dat included.
CPodrixMessage::Environment SystemServerEnvironment();

class CPodrixCOMData {
public:
    struct Options {
        PedometerFactory pedometers = KivlinkPedometerFactory();
        CPodrixMessage::Environment server = SystemServerEnvironment();
    };

    CPodrixCOMData();
    explicit CPodrixCOMData(Options options);
    CPodrixCOMData(const CPodrixCOMData&) = delete;
    CPodrixCOMData& operator=(const CPodrixCOMData&) = delete;

    // ---- set by the dialog ----

    // The port text of the next reading ("COM5"); its number is the text after "COM". A text
    // that is not "COM" and a number leaves no usable port: the next reading fails at once.
    void SetPortText(const std::string& portText);
    void SetModelType(int modelType) { m_modelType = modelType; }
    void SetReadOK(bool ok) { m_readOK = ok; }
    // Last day and hour numbers -1, last time "19000101", bind-failed flag cleared.
    void ResetCounters();
    // Deletes every file of the data folder except bind-info files. The folder is looked up
    // again each time; when the user's folder is unknown the previous one is kept.
    void ClearDataFolder();
    // The pedometer of the running reading was pulled out (called on the dialog's thread while
    // the worker runs): the reading ends at its next pedometer step, writes nothing more to the
    // pedometer and counts as failed. Cleared before each reading starts.
    void PulledOut() { m_pulledOut = true; }
    void ClearPulledOut() { m_pulledOut = false; }
    bool WasPulledOut() const { return m_pulledOut; }
    // The last reading ended because its pedometer was pulled out or another one answered.
    bool PedometerGone() const { return m_pedometerGone || m_pulledOut; }

    // ---- the two workers (each runs one reading on a worker thread) ----

    // Full reading: pedometer, server address, bind check, settings write, all files.
    void MyThreadProc();
    // Reading without the server: pedometer and all files, no bind check.
    void MyThreadCacheProc();

    // ---- the reading's steps ----

    // Machine data, model, serial, init info, temp init file, warranty date. `timeStamp` is T.
    bool GetQS510InitInfo(int& modelType, const std::string& timeStamp);
    // Models with the D1 flag: makes sure it is 1 (separate device object).
    void D1Step();
    // Up to three lookups of the data service's address. False: treat as a failed bind check.
    bool ChooseServerAddress();
    // The reader's bind check; its result (log "BindCheckResult Result is [%d]").
    int BindCheck(const std::string& timeStamp);
    // Writes the server's weight, stride and goal to the pedometer when one differs.
    bool setKivInitData();

    // The data-file writers; `serverForm` rewrites the init-info file and the temp init file
    // after a settings write.
    bool WritePedInitInfo(const std::string& timeStamp, bool serverForm);
    bool WriteDeviceConnectInfo(const std::string& timeStamp);
    bool WriteQS510DayInfo(const std::string& timeStamp);
    bool WriteQS510HourInfo(const std::string& timeStamp);
    bool WritePackageInfo(const std::string& timeStamp);

    // ---- state ----

    bool ReadOK() const { return m_readOK; }
    bool BindFailed() const { return m_bindFailed; }
    // The bind failure came from a service that could not be reached (lookup or bind check
    // without connection, a time-out, a failing proxy), not from its refusal.
    bool ServerUnreachable() const { return m_bindFailed && m_serverUnreachable; }
    bool DeviceLost() const { return m_deviceLost; }
    bool KeepRange() const { return m_keepRange; }
    bool ThreadDone() const { return m_threadDone; }
    int ModelType() const { return m_modelType; }
    const std::string& PortText() const { return m_portText; }
    int LastDayID() const { return m_lastDayID; }
    int LastHourID() const { return m_lastHourID; }
    const std::string& LastTime() const { return m_lastTime; }
    const std::string& DataDir() const { return m_dataDir; }
    const std::string& ServerInitDateTime() const { return m_serverInitDateTime; }
    const CommHosuInitInfo& InitInfo() const { return m_initInfo; }
    // The serial used in file names (GetMachineData_New).
    std::string DeviceSerial() const;
    // Made on first use: a SOAP context sets up OpenSSL, which an idle reader should not carry.
    ReaderServer& Server();

private:
    // One day or hour read; `anchor` is the device's record numbered lastNumber when the read
    // was not widened and the device holds it (never one of `records`).
    bool ReadRecords(int kind, std::vector<CommhosuInfo>& records, int& count, int& lastNumber,
                     std::optional<CommhosuInfo>& anchor);
    bool CallGetDataNew(int kind, std::vector<CommhosuInfo>& records, int& count, int& lastNumber,
                        char* lastTime, const char* initDateTime,
                        std::optional<CommhosuInfo>& anchor);
    // Whether the reading may go on with `step` on the pedometer: not after a pull-out, and after
    // a network wait only when the pedometer that answers is the one the reading began with (a
    // pedometer swapped meanwhile on the same port must get neither the other's settings nor
    // its files). False ends the reading as failed.
    bool SamePedometerAnswers(const char* step);
    // Ends a reading whose pedometer is gone or was swapped: failed, and nothing of it stays.
    void EndReadingOfGonePedometer();
    ReadingFiles Files(const std::string& timeStamp) const;
    void LogWriterStart(const char* writer, const std::string& timeStamp) const;

    PedometerFactory m_pedometers;
    std::unique_ptr<ReaderPedometer> m_device;
    CPodrixMessage::Environment m_serverEnvironment;
    std::unique_ptr<ReaderServer> m_server;

    std::string m_dataDir;
    std::string m_portText;
    int m_port = -1;  // the number after "COM"; -1 when the port text names none
    int m_modelType = 0;

    CommHosuInitInfo m_initInfo{};
    MachineInfo m_machineInfo{};     // GetMachineData: the serial in its older form
    MachineInfo m_machineInfoNew{};  // GetMachineData_New: model name and serial

    int m_lastDayID = -1;
    int m_lastHourID = -1;
    std::string m_lastTime = kNoLastUploadDate;
    int m_serverWeight = 0;
    int m_serverStride = 0;
    int m_serverGoal = 0;
    std::string m_serverInitDateTime;

    bool m_bindFailed = false;
    bool m_serverUnreachable = false;
    bool m_deviceLost = false;
    bool m_keepRange = false;
    bool m_readOK = false;
    bool m_threadDone = false;
    std::atomic<bool> m_pulledOut{false};
    bool m_networkWaited = false;  // a server call ran since the pedometer last answered
    bool m_pedometerGone = false;
    std::string m_hourLastTimeBuffer;  // the hour read's last-time buffer after GetDataNew
};

}  // namespace podrix::reader
