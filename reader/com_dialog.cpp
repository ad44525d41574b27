/*
 * Turns device events and the main program's messages into readings, one at a time. Handle either
 * starts a reading on the host's worker thread or does the quick work of a device change. While
 * m_reading or m_draining is set, new items are queued in arrival order instead. ReadingEnded
 * posts the result to the main window, then HandlePending replays the queue until it is empty or a
 * replayed item starts the next reading.
 */
#include "reader/com_dialog.h"

#include <utility>

#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "foundation/program_messages.h"
#include "reader/reader_log.h"
#include "store/side_files.h"

namespace podrix::reader {
namespace {

// The port buffer of the Windows program holds 64 bytes, terminator included.
constexpr std::size_t kPortBufferChars = 63;

}  // namespace

CPodrixCOMDlg::CPodrixCOMDlg(CPodrixCOMData& data, ReaderHost& host,
                             platform::PeerWindow& mainWindow, Options options)
    : m_data(data), m_host(host), m_mainWindow(mainWindow), m_options(std::move(options)) {}

void CPodrixCOMDlg::OnInitDialog() {
    LogInfo("podrixComVersion [%s]", kClientVersionText);
    // Emptied even when the main program is not started, so a new session begins with an empty
    // data folder.
    m_data.ClearDataFolder();
    if (!m_options.startMainProgram) {
        LogInfo("podrix is not started: switched off on the command line");
        return;
    }
    if (!m_host.IsMainProgramRunning()) {
        m_host.StartMainProgram();
        LogInfo("WinExec PODRIX.");
    }
}

std::int64_t CPodrixCOMDlg::OnDeviceChange(DeviceChange change) {
    if (change == DeviceChange::kOther) return 0;
    Pending item{Kind::kDeviceChange, 0, change};
    // Only a completed removal is checked. The reading is marked as pulled out only when its own
    // port is missing from the ports present now; unplugging another pedometer leaves it running.
    if (m_reading && change == DeviceChange::kRemovalComplete) {
        // The pull-out of the pedometer being read ends its reading now, not after it.
        const std::string& port = m_data.PortText();
        bool present = false;
        for (const std::string& p : m_host.PresentPedometerPorts()) present = present || p == port;
        if (!present) {
            LogInfo("Pedometer on [%s] pulled out during its reading", ForLog(port).c_str());
            m_data.PulledOut();
        }
    }
    // Queuing during a drain as well keeps arrival order: an event must not overtake older items
    // still being replayed.
    if (m_reading || m_draining) {
        // At the limit the new item is dropped and logged; items already queued stay.
        if (m_pending.size() >= m_options.maxPending) {
            LogMajor("Device event dropped: %zu events and messages already wait for the reading",
                     m_pending.size());
            return 0;
        }
        m_pending.push_back(item);
        return 0;
    }
    Handle(item);
    return 0;
}

std::int64_t CPodrixCOMDlg::OnWindowMessage(std::uint32_t message) {
    if (message != WM_PEDQS530REPEATREAD && message != kMsgPedometerPulledOut &&
        message != kMsgReadWithoutServer) {
        return 0;
    }
    Pending item{Kind::kMessage, message, DeviceChange::kOther};
    if (m_reading && message == kMsgPedometerPulledOut) {
        // The main program lost the pedometer being read: its reading ends now.
        LogInfo("Message [%u]: the pedometer being read was pulled out", message);
        m_data.PulledOut();
    }
    if (m_reading || m_draining) {
        if (m_pending.size() >= m_options.maxPending) {
            LogMajor("Message [%u] dropped: %zu events and messages already wait for the reading",
                     message, m_pending.size());
            return 0;
        }
        LogInfo("Message [%u] waits for the running reading", message);
        m_pending.push_back(item);
        return 0;
    }
    Handle(item);
    return 0;
}

void CPodrixCOMDlg::Handle(const Pending& item) {
    if (item.kind == Kind::kDeviceChange) {
        HandleDeviceChange(item.change);
        return;
    }
    // A pulled-out message only forgets the port; no reading starts.
    if (item.message == kMsgPedometerPulledOut) {
        m_portBuffer.clear();
        return;
    }
    std::optional<std::string> port = ReadPortFile(m_options.appDir);
    if (!port) {
        // The main program waits for an answer to its request: a reading that cannot start is
        // a failed one. A reading without the server reports only its success.
        LogMajor("Message [%u]: no port in port.txt; no reading", item.message);
        if (item.message == WM_PEDQS530REPEATREAD && m_mainWindow.Exists()) {
            bool posted = m_mainWindow.Post({kMsgReadFailed, kMsgReadFailed, 0});
            LogInfo("Reading result [%u] (0) %s", kMsgReadFailed,
                    posted ? "posted" : "not delivered");
        }
        return;
    }
    // A longer line is cut, so a 100-character line keeps its first 63 characters, as the 64-byte
    // buffer would.
    m_portBuffer = port->substr(0, kPortBufferChars);
    LogInfo("Message [%u]: reading of port [%s]", item.message, ForLog(m_portBuffer).c_str());
    m_data.SetPortText(m_portBuffer);
    // Only the repeat-read message reads with the server; the other message reads without it.
    StartReading(item.message == WM_PEDQS530REPEATREAD);
}

void CPodrixCOMDlg::HandleDeviceChange(DeviceChange change) {
    LogInfo("podrixcom::OnDeviceChange");
    if (change == DeviceChange::kArrival) {
        std::string port;
        int modelType = 0;
        if (!m_host.SerchDeviceswithoutHWND(port, modelType)) return;
        if (modelType != kUnknownModelType) m_data.SetModelType(modelType);
        // The reading itself waits for the main program's 1139.
        if (m_options.startMainProgram && !m_host.IsMainProgramRunning()) {
            m_host.StartMainProgram();
            LogInfo("WinExec PODRIX.");
        }
        return;
    }
    // Counters are reset on every removal, but the data folder is cleared only when the main
    // program is not running.
    if (!m_host.IsMainProgramRunning()) m_data.ClearDataFolder();
    m_data.ResetCounters();
}

void CPodrixCOMDlg::StartReading(bool withServer) {
    // Set before the worker exists, because the with-server result is failed unless ReadOK is
    // still true when the reading ends.
    if (withServer) m_data.SetReadOK(true);
    m_data.ClearPulledOut();
    // Set before StartWorker so that events arriving while the worker runs are queued.
    m_reading = true;
    bool started = m_host.StartWorker(
        [this, withServer] {
            if (withServer) {
                m_data.MyThreadProc();
            } else {
                m_data.MyThreadCacheProc();
            }
        },
        [this, withServer] { ReadingEnded(withServer); });
    // With no thread, neither callback runs, so the end is reported here directly. Inside a drain,
    // HandlePending returns at once and the outer loop goes on, because m_reading is false again.
    if (!started) {
        LogMajor("The reading thread could not be started");
        m_data.SetReadOK(false);
        ReadingEnded(withServer);
    }
}

void CPodrixCOMDlg::ReadingEnded(bool withServer) {
    m_reading = false;
    if (!withServer) {
        if (m_data.ReadOK() && m_mainWindow.Exists()) {
            m_mainWindow.Post({kMsgReadCacheDone, kMsgReadCacheDone, 0});
            LogInfo("Reading without server done, message [%u] posted", kMsgReadCacheDone);
        }
    } else if (m_mainWindow.Exists()) {
        std::uint32_t result = kMsgReadFailed;
        // A reading whose pedometer is gone is over, whatever its server step said.
        const bool gone = m_data.PedometerGone();
        // Precedence: a gone pedometer or a cleared ReadOK gives failed. Otherwise bind failure
        // beats device loss. For example, ReadOK, not gone, bind OK and device lost posts
        // kMsgDeviceLost with reason 0.
        if (m_data.ReadOK() && !gone) {
            result = m_data.BindFailed()   ? kMsgBindFailed
                     : m_data.DeviceLost() ? kMsgDeviceLost
                                           : ReaderDoneMessage(m_data.ModelType());
        }
        // Only ReaderDoneMessage can yield 0 here, and then nothing is posted.
        if (result != 0) {
            const std::int64_t reason =
                result == kMsgBindFailed && m_data.ServerUnreachable() ? kBindFailedUnreachable
                : result == kMsgReadFailed && gone                     ? kReadFailedPedometerGone
                                                                       : 0;
            bool posted = m_mainWindow.Post({result, result, reason});
            LogInfo("Reading result [%u] (%lld) %s", result, static_cast<long long>(reason),
                    posted ? "posted" : "not delivered");
        }
        // Counters are reset only after a with-server reading whose main window exists; the other
        // branches keep them for the next reading.
        m_data.ResetCounters();
    } else {
        LogInfo("Reading ended; no main window to tell, counters kept");
    }
    HandlePending();
}

void CPodrixCOMDlg::HandlePending() {
    // Guards against re-entry: ReadingEnded can run inside Handle when no worker starts, and only
    // the outer loop may drain.
    if (m_draining) return;
    m_draining = true;
    // Stops as soon as a replayed item starts a reading; the rest wait for that reading's end.
    while (!m_reading && !m_pending.empty()) {
        Pending item = m_pending.front();
        m_pending.pop_front();
        Handle(item);
    }
    m_draining = false;
}

}  // namespace podrix::reader
