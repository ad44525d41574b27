// The reader program's hidden window, without any window: what it does on start, on device
// arrival and removal, and on the main program's messages 1139, 1162 and 1163.
//
// One reading runs at a time, on a worker thread the host provides. The dialog does not block
// while it runs: messages and device events that arrive meanwhile wait in arrival order and are
// handled after the reading's result message, as the blocked window of the Windows program
// handled them from its queue. The result message always follows the end of the worker.
//
// Thread safety: every call on the dialog's (event-loop) thread; the data object is used by the
// worker alone while a reading runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/peer_window.h"
#include "reader/com_data.h"

namespace podrix::reader {

// The client version the reader program logs at start.
inline constexpr char kClientVersionText[] = "4.1.0";

// What the dialog reaches outside itself besides the main window and the data files.
class ReaderHost {
public:
    virtual ~ReaderHost() = default;

    // Whether the main program runs for this user.
    virtual bool IsMainProgramRunning() = 0;
    // Starts the main program from this program's folder, detached; false when it failed.
    virtual bool StartMainProgram() = 0;
    // The port search of the reader program: the port text of the first plugged pedometer, and
    // the model type code its port's name tells (1, 2, or 0 when the name does not tell).
    virtual bool SerchDeviceswithoutHWND(std::string& portText, int& modelType) = 0;
    // The port texts of every pedometer plugged in now.
    virtual std::vector<std::string> PresentPedometerPorts() = 0;
    // Runs `work` on a new thread and afterwards `ended` on the dialog's thread, once the thread
    // has finished. False when no thread could be started (neither function then runs).
    virtual bool StartWorker(std::function<void()> work, std::function<void()> ended) = 0;
};

enum class DeviceChange { kArrival, kRemovalComplete, kOther };

class CPodrixCOMDlg {
public:
    struct Options {
        std::string appDir;             // application folder (port.txt), without trailing "/"
        bool startMainProgram = true;   // start `podrix` when it is not running
        std::size_t maxPending = 1024;  // messages kept while a reading runs; more are dropped
    };

    CPodrixCOMDlg(CPodrixCOMData& data, ReaderHost& host, platform::PeerWindow& mainWindow,
                  Options options);
    CPodrixCOMDlg(const CPodrixCOMDlg&) = delete;
    CPodrixCOMDlg& operator=(const CPodrixCOMDlg&) = delete;

    // Window created: version line, empty data folder, main program started when needed.
    void OnInitDialog();
    // WM_DEVICECHANGE. Returns 0.
    std::int64_t OnDeviceChange(DeviceChange change);
    // A message from another program: 1139, 1162 and 1163 are handled, others ignored. Returns 0.
    std::int64_t OnWindowMessage(std::uint32_t message);

    bool Reading() const { return m_reading; }
    std::size_t PendingCount() const { return m_pending.size(); }
    // The port buffer: the first line of port.txt of the last request, empty after 1162.
    const std::string& PortBuffer() const { return m_portBuffer; }

private:
    enum class Kind { kMessage, kDeviceChange };
    struct Pending {
        Kind kind;
        std::uint32_t message;
        DeviceChange change;
    };

    void Handle(const Pending& item);
    void HandleDeviceChange(DeviceChange change);
    void StartReading(bool withServer);
    void ReadingEnded(bool withServer);
    void HandlePending();

    CPodrixCOMData& m_data;
    ReaderHost& m_host;
    platform::PeerWindow& m_mainWindow;
    Options m_options;
    std::string m_portBuffer;
    bool m_reading = false;
    bool m_draining = false;
    std::deque<Pending> m_pending;
};

}  // namespace podrix::reader
