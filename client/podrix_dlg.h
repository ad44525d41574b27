// CPodrixDlg: the main dialog's behaviour without widgets. It reacts to pedometers being plugged
// in and pulled out, cooperates with the reader program through window messages, runs the
// read-check-upload sequence of the control object on a worker thread and decides what the user
// sees; the screen is reached only through IMainView. While a reading asked of the reader program
// is outstanding, the reader is watched: when it ends without answering, the user sees the
// reader failure instead of an endless reading animation, and a new reader is started.
//
// Thread safety: every member function but MyThreadProc runs on the user-interface thread.
// The worker's end comes back to that thread (IMainEnvironment::StartWorker), so the window
// stays responsive while the worker runs; what the handlers would do to the control object
// meanwhile (a second cycle, forgetting an unplugged pedometer) waits for the worker's end.
#pragma once

#include <string>

#include "client/control/podrix_control.h"
#include "client/main_environment.h"
#include "client/main_view.h"

namespace podrix {

class CPodrixDlg {
public:
    CPodrixDlg(IMainView& view, IMainEnvironment& env, CPodrixControl& control);
    CPodrixDlg(const CPodrixDlg&) = delete;
    CPodrixDlg& operator=(const CPodrixDlg&) = delete;

    // The dialog's initialisation: version line, status panes, the pedometer search and the
    // reader program.
    void OnInitDialog();

    // Routes one window message (number, wParam, lParam) to its handler; 0 for unknown ones.
    long OnMessage(int message, long wParam, long lParam);

    long OnDeviceChange(unsigned eventType);
    // Reader messages 1124, 1127, 1132, 1144, 1147, 1150, 1164 (dispatched on wParam).
    long OnDeviceMessage(long wParam);
    // Reader messages 1140, 1141, 1142.
    long DeviceError(long wParam);
    void OnBnClickedUploadData();
    // Message 1126: the user line in status pane 0.
    long OnUserLine();
    // Message 1025: the pedometer's clock is far from the server's.
    long OnClockFarOff();

    // The worker: service address, the control object's sequence, the clock correction, and
    // the result mapped to the control object's flags. Runs on the worker thread.
    static int MyThreadProc(CPodrixControl& control);

    bool WorkerRunning() const { return m_workerRunning; }

private:
    // Steps after the worker: what to show. Returns 1, -1 or 0 as the dialog's handler would.
    long OnWorkerEnded(int result);
    void FindAndAnnouncePedometer(const char* startLog);
    void ForgetPedometer();
    void ForgetInControl();
    void StartUpdater();
    void ShowBox(int id, int kind);
    // A reading was asked of the reader program: watch it until it answers.
    void AwaitReader();
    // The reader program answered: stop watching it.
    void ReaderAnswered();
    // The watched reader program ended without answering.
    void OnReaderEnded();
    std::string UserLine(bool halfWidth) const;

    IMainView& m_view;
    IMainEnvironment& m_env;
    CPodrixControl& m_CPodrixControl;

    bool m_workerRunning = false;
    // A model message that arrived while a worker ran (0: none); handled after its end.
    long m_pendingDeviceMessage = 0;
    // The pedometer was pulled out while a worker ran; the control object forgets it after.
    bool m_forgetPending = false;
    // The clock prompt is open (it never opens twice at the same time).
    bool m_clockPromptOpen = false;
    // A reading was asked of the reader program and it has not answered yet.
    bool m_readerAwaited = false;
    // Text of the last message box shown, for the cycle's outcome.
    std::string m_lastBoxText;
};

}  // namespace podrix
