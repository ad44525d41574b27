// CPodrixDlg: the main dialog's behaviour without widgets. It reacts to pedometers being plugged
// in and pulled out, cooperates with the reader program through window messages, runs the
// read-check-upload sequence of the control object on a worker thread and decides what the user
// sees; the screen is reached only through IMainView. While a reading asked of the reader program
// is outstanding, the reader is watched: when it ends without answering, the user sees the
// reader failure instead of an endless reading animation, and a new reader is started.
//
// When the service cannot be reached (by the reader's server step, or by this program's lookup,
// bind check or upload), the user sees the network message once and, while the pedometer stays
// plugged, the dialog tries again by itself after the pauses of NETWORK_RETRY_SECONDS: it asks
// the reader to read again, or runs the check and upload again over the reading's files.
// Pulling the pedometer out or a new reading ends the tries. The pauses run on the
// environment's retry timer, never by waiting on this thread.
//
// Thread safety: every member function but MyThreadProc runs on the user-interface thread.
// The worker's end comes back to that thread (IMainEnvironment::StartWorker), so the window
// stays responsive while the worker runs; what the handlers would do to the control object
// meanwhile (a second cycle, forgetting an unplugged pedometer) waits for the worker's end.
#pragma once

#include <functional>
#include <string>

#include "client/control/podrix_control.h"
#include "client/main_environment.h"
#include "client/main_view.h"
#include "client/network_retry.h"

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
    // Reader messages 1140, 1141, 1142; `lParam` kBindFailedUnreachable tells a 1140 for want
    // of a network.
    long DeviceError(long wParam, long lParam = 0);
    void OnBnClickedUploadData();
    // Message 1126: the user line in status pane 0.
    long OnUserLine();
    // Message 1025: the pedometer's clock is far from the server's.
    long OnClockFarOff();

    // The worker: service address, the control object's sequence, the clock correction, and
    // the result mapped to the control object's flags. Runs on the worker thread.
    static int MyThreadProc(CPodrixControl& control);

    bool WorkerRunning() const { return m_workerRunning; }
    // Runs a form that works with the control object (the settings hub and what it opens, the
    // time form of the clock prompt): a reading or a pulled-out pedometer meanwhile waits for
    // it, as it does for a cycle, and is taken up when the form has closed.
    void RunForm(const std::function<void()>& form);
    // What the armed retry timer will try (kNone: no try is waiting).
    RetryStep ArmedRetry() const { return m_retryStep; }

private:
    // Steps after the worker: what to show. Returns 1, -1 or 0 as the dialog's handler would.
    long OnWorkerEnded(int result);
    // The worker's cycle over the reading's files; `retry`: a try after an unreachable service
    // (the window is not brought forward again).
    void StartCycle(bool retry);
    // A reading or cycle ended; `step` is what its failure asks to try again. Arms the retry
    // timer and returns its pause in seconds, or ends the tries (0) when nothing is to be tried.
    int ArmRetry(RetryStep step);
    // Tells the view of the try armed with `seconds` (0: none), unless it has begun already.
    void AnnounceRetry(int seconds);
    void OnRetryTimer();
    // Ends the tries; `why` (may be null) is shown when a try was waiting or under way.
    void StopRetries(const char* why);
    // The reader's answer arrived: it belongs to a try, or it is a new reading that ends them.
    void NoteReaderAnswer();
    void FindAndAnnouncePedometer(const char* startLog);
    void ForgetPedometer();
    // `clearDataFolder`: also remove the reading's files (not when they are a later reading's).
    void ForgetInControl(bool clearDataFolder);
    // Takes up what waited for a cycle or a form: a pull-out, then a reading.
    void TakeUpWaiting();
    void StartUpdater();
    void ShowBox(int id, int kind);
    // A box with a text of the program's own (not from the message table).
    void ShowTextBox(const std::string& text, int kind);
    // A reading was asked of the reader program: watch it until it answers.
    void AwaitReader();
    // The reader program answered: stop watching it.
    void ReaderAnswered();
    // The watched reader program ended without answering.
    void OnReaderEnded();
    // Whether the reader's answer `message` is one for a pedometer pulled out since it was
    // asked while the next pedometer's reading is awaited (then it is dropped).
    bool DropsAnswerOfGonePedometer(int message, long lParam);
    // port.txt could not be written for `port`: no reading is asked (the reader would read an
    // old port or none) and the cycle ends with what the user can mend.
    void EndCycleWithoutPortFile(const std::string& port);
    std::string UserLine(bool halfWidth) const;

    IMainView& m_view;
    IMainEnvironment& m_env;
    CPodrixControl& m_CPodrixControl;

    bool m_workerRunning = false;
    // A model message that arrived while a worker ran (0: none); handled after its end.
    long m_pendingDeviceMessage = 0;
    // The pedometer was pulled out while a worker ran; the control object forgets it after.
    bool m_forgetPending = false;
    // A reading was asked of the reader after that pull-out (a re-plug while events were held).
    bool m_readingAfterForget = false;
    // The clock prompt is open (it never opens twice at the same time).
    bool m_clockPromptOpen = false;
    // A reading was asked of the reader program and it has not answered yet.
    bool m_readerAwaited = false;
    // Answers still to come for readings asked for pedometers pulled out since; they are
    // dropped when they come.
    int m_goneAnswers = 0;
    // A reading was asked since the last pull-out.
    bool m_askedSincePullOut = false;
    // Text of the last message box shown, for the cycle's outcome.
    std::string m_lastBoxText;
    // Outcomes shown so far (cycles and reader answers): a handler whose box was open while a
    // later outcome came stops there.
    unsigned m_outcomes = 0;

    // Tries after an unreachable service.
    RetryStep m_retryStep = RetryStep::kNone;  // armed on the retry timer
    int m_retryAttempt = 0;                    // tries made since the first failure
    bool m_retryRunning = false;               // the reading or cycle under way is a try
    bool m_retryReadAsked = false;             // the reader's next answer is a try's
    std::string m_readingDay;                  // YYYYMMDD of the reading whose files are kept
};

}  // namespace podrix
