#include "client/podrix_dlg.h"

#include <climits>
#include <exception>

#include "client/forms/account/account_forms.h"
#include "client/globals.h"
#include "client/main_messages.h"
#include "foundation/codepage.h"
#include "foundation/env_utils.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "net/wire/commands.h"
#include "net/wire/messages.h"
#include "platform/serial_ports.h"

namespace podrix {
namespace {

constexpr char kPortFileFailed[] = "端口文件写入失败";
// The status line after the account forms ended with the pedometer still bound to nobody.
constexpr char kNotBoundText[] = "未上传：计步器未绑定帐号，点“上传”可注册或登录";
// What the user can mend: the disk is full, or something else stands at port.txt's name.
constexpr char kPortFileFailedHint[] =
    "：请确认磁盘还有空间、应用数据文件夹中的 port.txt 不是文件夹，然后重新插入计步器";
constexpr int kStatusPaneTextMax = 63;  // characters

// At most `max` UTF-16 units of `utf8`, never half a surrogate pair.
std::string CutChars(const std::string& utf8, size_t max) {
    WideString wide = Utf8ToWide(utf8);
    if (wide.size() <= max) return utf8;
    size_t n = max;
    if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    return WideToUtf8(wide.substr(0, n));
}

// The control object's flags after a worker result; -1 leaves a flag unchanged.
struct ResultFlags {
    int deviceConnect, uploadSuccess, serverOK, newDevice, deviceLost;
};

ResultFlags FlagsForResult(int result) {
    if (result == 0 || result == 1) return {1, 1, 1, 0, 0};
    if (result == 2) return {1, -1, 1, 1, 0};
    if (result == 4) return {1, 0, 1, 0, 0};
    if (result == 6) return {-1, -1, 1, -1, 0};
    if (result == 7) return {-1, -1, 0, -1, 0};
    if (result == 8) return {1, -1, 1, 0, 1};
    if (result < 0) return {0, 0, 1, 0, 0};
    return {-1, -1, -1, -1, -1};  // 3, 5 and above 8
}

void ApplyResultFlags(CPodrixControl& c, int result) {
    const ResultFlags f = FlagsForResult(result);
    auto set = [](Flag& flag, int value) {
        if (value >= 0) flag = static_cast<std::uint8_t>(value);
    };
    set(c.m_DeviceConnectFlag, f.deviceConnect);
    set(c.m_UploadSuccess, f.uploadSuccess);
    set(c.m_ServerOK, f.serverOK);
    set(c.m_NewDevice, f.newDevice);
    set(c.m_DeviceLost, f.deviceLost);
}

// A model's "reading complete" message or the reading without the server.
int ModelOfMessage(long wParam) {
    if (wParam < INT_MIN || wParam > INT_MAX) return kUnknownModelType;
    return ModelOfDoneMessage(static_cast<int>(wParam));
}

bool IsReadingDone(long wParam) {
    return wParam == kMsgReadCacheDone || ModelOfMessage(wParam) != kUnknownModelType;
}

}  // namespace

CPodrixDlg::CPodrixDlg(IMainView& view, IMainEnvironment& env, CPodrixControl& control)
    : m_view(view), m_env(env), m_CPodrixControl(control) {}

// ---------------------------------------------------------------------------------------------
// Start-up

void CPodrixDlg::OnInitDialog() {
    const std::string version = WideToUtf8(kClientVersion);
    LogMajor("Podrix Start Version[%s]", version.c_str());
    m_view.SetStatusText(0, UserLine(true));
    m_view.SetStatusText(1, "V" + version);
    m_view.SetStatusText(2, MessageUtf8(222));

    std::string port;
    if (m_env.SerchDeviceswithoutHWND(port)) {
        g_PortName = port;
        if (!m_env.WritePortFile(port)) {
            // The reader is still wanted for the next plug or the upload button.
            if (!m_env.IsReaderRunning()) {
                LogUtf8(TRVX::Info, "启动podrixCOM.");
                m_env.StartReader();
            }
            EndCycleWithoutPortFile(port);
            return;
        }
        m_view.ShowAnimation(kAnimReading);
        if (m_env.IsReaderRunning()) {
            if (m_env.PostToReader(WM_PEDQS530REPEATREAD)) AwaitReader();
            podrixCOMStartFlag = 1;
        } else {
            LogUtf8(TRVX::Info, "启动podrixCOM.");
            podrixCOMStartFlag = 1;
            m_env.StartReader();
            if (!m_env.StartNotifier()) {
                m_env.ExitProgram(0);
                return;
            }
            AwaitReader();
            LogInfo("podrixCOMStartFlag is true.");
        }
    } else {
        m_view.ShowAnimation(kAnimWaitingForPedometer);
        if (!m_env.IsReaderRunning()) {
            LogUtf8(TRVX::Info, "启动podrixCOM.");
            podrixCOMStartFlag = 1;
            m_env.StartReader();
        }
    }
}

long CPodrixDlg::OnMessage(int message, long wParam, long lParam) {
    const bool answer = IsReadingDone(message) || message == kMsgBindFailed ||
                        message == kMsgDeviceLost || message == kMsgReadFailed;
    if (answer && DropsAnswerOfGonePedometer(message, lParam)) return 0;
    if (IsReadingDone(message)) return OnDeviceMessage(wParam);
    switch (message) {
        case kMsgBindFailed:
        case kMsgDeviceLost:
        case kMsgReadFailed:
            return DeviceError(wParam, lParam);
        case kMsgUserLine:
            return OnUserLine();
        case kMsgClockFarOff:
            return OnClockFarOff();
        case kMsgShowMainWindow:
            m_view.BringForward();
            return 0;
        default:
            LogInfo("Message %d (wParam %ld) is not handled by the main window", message, wParam);
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Pedometers plugged in and pulled out

void CPodrixDlg::FindAndAnnouncePedometer(const char* startLog) {
    std::string port;
    if (!m_env.SerchDeviceswithoutHWND(port)) return;
    g_PortName = port;
    if (!m_env.WritePortFile(port)) {
        EndCycleWithoutPortFile(port);
        return;
    }
    m_view.ShowAnimation(kAnimReading);
    if (m_env.IsReaderRunning()) {
        if (m_env.PostToReader(WM_PEDQS530REPEATREAD)) AwaitReader();
    } else {
        LogUtf8(TRVX::Info, "%s", startLog);
        m_env.StartReader();
        if (!m_env.StartNotifier()) {
            m_env.ExitProgram(0);
            return;
        }
        AwaitReader();
    }
}

void CPodrixDlg::ForgetPedometer() {
    g_PortName.clear();
    // The reading asked for it, when still unanswered, concerns a pedometer that is gone.
    if (m_readerAwaited) ++m_goneAnswers;
    m_askedSincePullOut = false;
    StopRetries("pedometer pulled out");
    m_env.PostToReader(kMsgPedometerPulledOut);
    if (m_workerRunning) {
        // The worker still uses the control object's lists; they are emptied after its end.
        m_forgetPending = true;
        m_readingAfterForget = false;
        // A reading that waited was of the pedometer now gone: it goes with it.
        if (m_pendingDeviceMessage != 0) {
            LogInfo("@DeviceMessage. %ld of the pedometer pulled out is dropped",
                    m_pendingDeviceMessage);
            m_pendingDeviceMessage = 0;
        }
        m_view.ShowAnimation(kAnimWaitingForPedometer);
        return;
    }
    ForgetInControl(true);
}

void CPodrixDlg::ForgetInControl(bool clearDataFolder) {
    m_forgetPending = false;
    m_CPodrixControl.m_PacketsClosed = 0;
    m_CPodrixControl.m_UserName.clear();
    OnUserLine();
    m_CPodrixControl.Reset();
    m_CPodrixControl.m_UploadSuccess = 0;
    m_CPodrixControl.m_Ready = 0;
    m_view.ShowAnimation(kAnimWaitingForPedometer);
    // The reading's files belong to the pedometer that is gone; its bind info stays. When a
    // reading was asked after the pull-out, the folder is the new reading's: the reader cleared
    // it before it wrote.
    if (clearDataFolder) {
        m_CPodrixControl.ClearDataFolder();
    } else {
        m_CPodrixControl.SetDataPath();
        LogInfo("The data folder is kept: it holds the reading asked after the pull-out");
    }
}

long CPodrixDlg::OnDeviceChange(unsigned eventType) {
    LogMajor("OnDeviceChange");
    if (eventType == kDbtDeviceArrival) {
        if (!g_PortName.empty()) return 0;  // a pedometer is already known
        FindAndAnnouncePedometer("OnDeviceChange::启动podrixCOM.");
    } else if (eventType == kDbtDeviceRemoveComplete) {
        if (g_PortName.empty()) return 0;
        for (const std::string& present : m_env.PresentPedometerPorts()) {
            if (present == g_PortName) return 0;  // another device went away
        }
        ForgetPedometer();
        // A second pedometer may still be plugged in.
        FindAndAnnouncePedometer("OnDeviceChange::启动podrixCOM.");
    }
    if (m_env.NeedsRemovalProbe()) {
        std::string port;
        if (!m_env.SerchDeviceswithoutHWND(port)) ForgetPedometer();
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The reading cycle

long CPodrixDlg::OnDeviceMessage(long wParam) {
    ReaderAnswered();
    if (IsReadingDone(wParam)) NoteReaderAnswer();
    if (m_workerRunning && IsReadingDone(wParam)) {
        // One cycle at a time: this reading is taken up when the running one has ended.
        LogInfo("@DeviceMessage. %ld waits for the running cycle", wParam);
        m_pendingDeviceMessage = wParam;
        return 0;
    }
    LogInfo("@DeviceMessage.");
    try {
        int model = g_KivType;
        bool animate = true;
        if (const int ofMessage = ModelOfMessage(wParam); ofMessage != kUnknownModelType) {
            model = ofMessage;
            LogInfo("PEDOMETER_%s.", ModelName(model));
            if (ModelHas(model, ModelFeature::kReadBySibling)) {
                m_env.EndFlinter();
                animate = false;
            }
        } else if (wParam != kMsgReadCacheDone) {
            LogInfo("%ld.", wParam);
            m_CPodrixControl.m_Ready = 0;
            return 0;
        }
        g_KivType = model;
        if (animate) m_view.ShowAnimation(kAnimReading);
        m_CPodrixControl.m_Ready = 0;
        m_readingDay = TimeStamp14().substr(0, 8);
        StartCycle(m_retryRunning);
    } catch (const std::exception& e) {
        LogInfo("Try catch OnDeviceMessage [%s].", e.what());
        m_CPodrixControl.m_Ready = 1;
    }
    return 0;
}

void CPodrixDlg::StartCycle(bool retry) {
    // A try comes back on its own: the window was brought forward by the reading it repeats.
    if (!retry) m_view.BringForward();
    m_CPodrixControl.ClearOldDataFiles();
    g_WorkerDone = 0;
    m_CPodrixControl.m_DeviceConnectFlag = 1;
    if (g_PortName.empty()) g_KivType = ModelAssumedWithoutPort();
    const std::string narrow = g_PortName.substr(0, 15);
    m_CPodrixControl.m_PortName =
        platform::ParsePortText(narrow) > 0 ? narrow.substr(3) : std::string();

    m_workerRunning = true;
    CPodrixControl& control = m_CPodrixControl;
    if (!m_env.StartWorker([&control] { return MyThreadProc(control); },
                           [this](int result) { OnWorkerEnded(result); })) {
        m_workerRunning = false;
        LogMajor("@DeviceMessage. the worker thread could not be started");
        m_CPodrixControl.m_Ready = 1;
    }
}

int CPodrixDlg::MyThreadProc(CPodrixControl& c) {
    try {
        LogInfo("@MyThreadProc.");
        c.m_DeviceConnectFlag = 1;
        c.m_BindTomorrow = 0;
        // Results that leave it unchanged must not show the previous cycle's success.
        c.m_UploadSuccess = 0;
        c.m_ServerUnreachable = 0;

        const int model = g_KivType;
        // Without the service's address the sequence cannot run: the server is unreachable.
        int result = kActiveBindFailed;
        if (c.GetServerURL(model) == 1) {
            WideString message;
            result = c.active(model, message);
            if (ModelClockPolicy(model) == ClockPolicy::kAutoCorrect)
                c.AutoModifyTime(std::string(c.m_PortName));
        } else {
            LogMajor("MyThreadProc: no service address, taken as result %d", result);
        }

        ApplyResultFlags(c, result);
        // Once the outcome is known; never changes it.
        c.KeepHistory();
        if (result == 6) {
            g_WorkerDone = 1;
            return 6;
        }
        podrixCOMStartFlag = 0;
        LogMajor("result = %d", result);
        g_WorkerDone = 1;
        c.m_NetErrorShown = 0;
        LogInfo("result is [%d]", result);
        return result;
    } catch (const std::exception& e) {
        LogInfo("try catch MyThreadProc [%s].", e.what());
        return 0;
    }
}

long CPodrixDlg::OnWorkerEnded(int result) {
    (void)result;
    m_workerRunning = false;
    const unsigned outcomeNumber = ++m_outcomes;
    m_lastBoxText.clear();
    // A worker that ended without finishing its work is still "recorded" here.
    const bool workerRecorded = g_WorkerDone == 0;
    CPodrixControl& c = m_CPodrixControl;
    long answer = 0;
    bool uploaded = false;
    bool updateAnnounced = false;
    const bool unreachable = c.m_ServerUnreachable != 0;
    const bool wasRetry = m_retryRunning;
    // The tries are armed before any box: they run while it is on the screen.
    const int retryPause = ArmRetry(RetryAfterCycle(unreachable));
    try {
        if (unreachable) {
            // Nothing is lost: the reading's files stay and are tried again while the pedometer
            // stays plugged. The network message is shown once, not after every try.
            c.m_Ready = 1;
            // The picture first: a try may begin while the box is open and show its own.
            m_view.ShowAnimation(kAnimFailed);
            if (!wasRetry) {
                c.m_NetErrorShown = 1;
                ShowBox(206, 2);
                // A try that ended while the box was open has reported its own outcome.
                if (m_outcomes != outcomeNumber) return 0;
            }
            m_lastBoxText = MessageUtf8(206);
        } else if (c.m_ServerOK == 0) {
            ShowBox(184, 2);
            m_view.ShowAnimation(kAnimFailed);
            answer = 1;
        } else if (c.m_BindTomorrow != 0) {
            ShowBox(186, 0);
            OnUserLine();
            m_view.ShowAnimation(kAnimDone);
            answer = 1;
        } else if (c.m_DeviceLost != 0) {
            ShowBox(185, 0);
            m_view.ShowAnimation(kAnimFailed);
            answer = 1;
        } else if (c.m_DeviceConnectFlag == 0) {
            LogInfo("m_CPodrixControl.m_DeviceConnectFlag FALSE.");
            if (workerRecorded) LogInfo("PostThreadMessage WM_QUIT.");
            ShowBox(179, 2);
            m_view.ShowAnimation(kAnimFailed);
            answer = -1;
        } else {
            if (c.m_NewDevice != 0) {
                ShowBox(162, 1);
                c.m_UploadSuccess = 0;
                // The forms bind and upload through the control object: a reading that arrives
                // meanwhile, or the pedometer pulled out, waits as it does for a worker.
                m_workerRunning = true;
                ClearFormMessage();
                m_view.OpenAccountChoice();
                m_workerRunning = false;
                // The cycle ends with what the forms said last, not with the box that opened
                // them.
                if (!LastFormMessage().empty()) m_lastBoxText = LastFormMessage();
                // The forms showed their own outcome when they bound the pedometer.
                uploaded = c.m_UploadSuccess != 0;
                if (c.m_NewDevice != 0) {
                    // Still nobody's (the forms were cancelled or failed): nothing went up, which
                    // the done picture would deny. The status line says why and what to do.
                    m_view.ShowAnimation(kAnimFailed);
                    std::string line = UserLine(false);
                    line.erase(line.find_last_not_of(' ') + 1);
                    m_view.SetStatusText(0, line + "   " + kNotBoundText);
                }
            } else if (c.m_UploadSuccess != 0) {
                uploaded = true;
                m_view.ShowAnimation(kAnimDone);
                int model = 0;
                if (c.FindInputFile(model) &&
                    ModelClockPolicy(model) == ClockPolicy::kFarOffPrompt && c.m_TimeError != 0) {
                    ShowBox(238, 2);
                }
                // Nothing was uploaded when nothing was new: no page to show for it.
                if (kOpenPageAfterUpload.IntValue() != 0 && c.m_NothingNew == 0)
                    c.OpenWebPage(true, c.m_WebURL);
                OnUserLine();
            } else {
                ShowBox(158, 2);
                m_view.ShowAnimation(kAnimFailed);
            }
            if (c.m_NeedUpdate != 0) {
                // Once per announcement: a later cycle tells it only when announced again.
                c.m_NeedUpdate = 0;
                updateAnnounced = true;
            }
        }
        // Every outcome leaves the window ready: the upload button and the hub work again.
        c.m_Ready = 1;
    } catch (const std::exception& e) {
        LogInfo("Try catch OnDeviceMessage [%s].", e.what());
        c.m_Ready = 1;
        answer = 0;
    }
    const std::string outcome = !uploaded             ? m_lastBoxText
                                : c.m_NothingNew != 0 ? std::string(kNothingNewOutcome)
                                                      : WideToUtf8(c.m_UploadMessage);
    m_view.CycleFinished(uploaded, outcome);
    AnnounceRetry(retryPause);

    TakeUpWaiting();
    // Last: its question waits for the user, and nothing else should wait for it.
    if (updateAnnounced) StartUpdater();
    return answer;
}

void CPodrixDlg::TakeUpWaiting() {
    if (m_forgetPending) ForgetInControl(!m_readingAfterForget);
    if (m_pendingDeviceMessage != 0) {
        long next = m_pendingDeviceMessage;
        m_pendingDeviceMessage = 0;
        OnDeviceMessage(next);
    }
}

void CPodrixDlg::RunForm(const std::function<void()>& form) {
    if (m_workerRunning) {
        // Already inside a cycle (the clock prompt): the cycle takes up what waits.
        form();
        return;
    }
    m_workerRunning = true;
    form();
    m_workerRunning = false;
    TakeUpWaiting();
}

long CPodrixDlg::DeviceError(long wParam, long lParam) {
    LogInfo("@DeviceError.");
    ReaderAnswered();
    NoteReaderAnswer();
    const unsigned outcomeNumber = ++m_outcomes;
    const bool wasRetry = m_retryRunning;
    // The tries are armed before any box: they run while it is on the screen.
    const int retryPause = ArmRetry(RetryAfterReaderAnswer(wParam, lParam));
    m_lastBoxText.clear();
    CPodrixControl& c = m_CPodrixControl;
    try {
        switch (wParam) {
            case kMsgBindFailed:
                m_view.EnableUploadButton();
                podrixCOMStartFlag = 0;
                c.m_DeviceConnectFlag = 1;
                c.m_Ready = 1;
                c.m_ServerOK = 0;
                // The picture first: a try may begin while the box is open and show its own.
                m_view.ShowAnimation(kAnimFailed);
                if (lParam != kBindFailedUnreachable) {
                    // The service answered, and refused: no network is at fault.
                    ShowTextBox(kServiceRefusedText, 2);
                } else if (c.m_NetErrorShown == 0 && !wasRetry) {
                    // A try that failed again says nothing new: the message was shown once.
                    c.m_NetErrorShown = 1;
                    ShowBox(206, 2);
                }
                if (m_outcomes != outcomeNumber) return 0;  // a try ended meanwhile
                if (m_lastBoxText.empty()) m_lastBoxText = MessageUtf8(206);
                break;
            case kMsgDeviceLost:
                m_view.EnableUploadButton();
                podrixCOMStartFlag = 0;
                c.m_DeviceConnectFlag = 1;
                c.m_Ready = 1;
                ShowBox(185, 0);
                m_view.ShowAnimation(kAnimFailed);
                ShowBox(178, 2);
                break;
            case kMsgReadFailed: {
                podrixCOMStartFlag = 0;
                c.m_DeviceConnectFlag = 1;
                c.m_Ready = 1;
                // A reading the reader could not store is the disk's fault, not the cable's.
                const std::string diskProblem = m_env.DataFolderProblem();
                if (!diskProblem.empty()) {
                    LogMajor("The reading could not be stored: %s", diskProblem.c_str());
                    m_view.ShowAnimation(kAnimFailed);
                    ShowTextBox(std::string(kDiskProblemText) + diskProblem, 2);
                } else {
                    m_view.ShowAnimation(kAnimWaitingForPedometer);
                    ShowBox(178, 2);
                }
                break;
            }
            default:
                return 0;
        }
    } catch (const std::exception&) {
        LogInfo("@DeviceError.");
    }
    m_view.CycleFinished(false, m_lastBoxText);
    AnnounceRetry(retryPause);
    return 0;
}

void CPodrixDlg::OnBnClickedUploadData() {
    LogMajor("@OnBnClickedUploadData");
    if (g_PortName.empty()) {
        std::string port;
        if (!m_env.SerchDeviceswithoutHWND(port)) {
            ShowBox(163, 2);
            return;
        }
        g_PortName = port;
    }
    if (m_CPodrixControl.m_Ready == 0) {
        m_view.ShowSmallBox(209, MessageUtf8(209));
        return;
    }
    if (podrixCOMStartFlag != 0) return;  // a reading is already on its way
    if (!m_env.WritePortFile(g_PortName)) {
        EndCycleWithoutPortFile(g_PortName);
        return;
    }
    m_view.ShowAnimation(kAnimReading);
    if (m_env.PostToReader(WM_PEDQS530REPEATREAD)) {
        LogInfo("POST WM_PEDQS530REPEATREAD.");
        // The user's own reading replaces any try still waiting.
        StopRetries("new reading");
        m_CPodrixControl.m_Ready = 0;
        AwaitReader();
    }
}

// ---------------------------------------------------------------------------------------------
// Tries after an unreachable service

void CPodrixDlg::NoteReaderAnswer() {
    if (m_retryReadAsked) {
        m_retryReadAsked = false;  // the try's reading: the try goes on with it
        return;
    }
    StopRetries("new reading");
}

int CPodrixDlg::ArmRetry(RetryStep step) {
    const bool wasRetry = m_retryRunning;
    m_retryRunning = false;
    if (step == RetryStep::kNone || g_PortName.empty() || m_forgetPending) {
        // Uploaded, refused or failed otherwise: nothing more to try.
        m_retryAttempt = 0;
        return 0;
    }
    const RetrySchedule schedule = RetrySchedule::FromSettings();
    if (!schedule.Enabled()) {
        m_retryAttempt = 0;
        return 0;
    }
    m_retryAttempt = wasRetry ? m_retryAttempt + 1 : 1;
    const int seconds = schedule.PauseSeconds(m_retryAttempt);
    m_retryStep = step;
    LogMajor("The service could not be reached: try %d in %d s (%s)", m_retryAttempt, seconds,
             step == RetryStep::kReadAgain ? "reading again" : "upload of the same reading");
    m_env.StartRetryTimer(seconds * 1000, [this] { OnRetryTimer(); });
    return seconds;
}

void CPodrixDlg::AnnounceRetry(int seconds) {
    // Not when the try has already begun (it fell due while a box was open).
    if (seconds > 0 && m_retryStep != RetryStep::kNone) {
        m_view.RetryScheduled(m_retryAttempt, seconds);
    }
}

void CPodrixDlg::OnRetryTimer() {
    RetryStep step = m_retryStep;
    m_retryStep = RetryStep::kNone;
    if (step == RetryStep::kNone || g_PortName.empty()) return;
    if (m_workerRunning || m_readerAwaited) {
        // A reading of the user's own is under way; its outcome decides what follows.
        LogInfo("Try %d left out: a reading is under way", m_retryAttempt);
        return;
    }
    // The files carry the day they were read on; on a later day the reader reads again.
    if (step == RetryStep::kUploadAgain && TimeStamp14().substr(0, 8) != m_readingDay) {
        step = RetryStep::kReadAgain;
    }
    LogMajor("Try %d: %s", m_retryAttempt,
             step == RetryStep::kReadAgain ? "reading again" : "upload of the same reading");
    m_retryRunning = true;
    if (step == RetryStep::kUploadAgain) {
        m_view.ShowAnimation(kAnimReading);
        m_CPodrixControl.m_Ready = 0;
        StartCycle(true);
        return;
    }
    if (!m_env.WritePortFile(g_PortName)) {
        // A disk that cannot take port.txt is not the network: the tries end here.
        m_retryRunning = false;
        m_retryAttempt = 0;
        EndCycleWithoutPortFile(g_PortName);
        return;
    }
    m_view.ShowAnimation(kAnimReading);
    m_CPodrixControl.m_Ready = 0;
    m_retryReadAsked = true;
    if (m_env.IsReaderRunning() && m_env.PostToReader(WM_PEDQS530REPEATREAD)) {
        LogInfo("POST WM_PEDQS530REPEATREAD.");
        AwaitReader();
        return;
    }
    LogUtf8(TRVX::Info, "启动podrixCOM.");
    if (m_env.StartReader() && m_env.StartNotifier()) {
        AwaitReader();
        return;
    }
    // No reader to ask: the try ends as the reader's failure does.
    LogMajor("Try %d: podrixCOM could not be started", m_retryAttempt);
    m_retryReadAsked = false;
    m_retryRunning = false;
    m_retryAttempt = 0;
    m_CPodrixControl.m_Ready = 1;
    m_view.ShowAnimation(kAnimFailed);
}

void CPodrixDlg::StopRetries(const char* why) {
    const bool active = m_retryStep != RetryStep::kNone || m_retryRunning || m_retryReadAsked;
    if (m_retryStep != RetryStep::kNone) m_env.StopRetryTimer();
    m_retryStep = RetryStep::kNone;
    m_retryRunning = false;
    m_retryReadAsked = false;
    m_retryAttempt = 0;
    if (!active) return;
    LogMajor("Tries after the unreachable service stopped: %s", why != nullptr ? why : "-");
    if (why != nullptr) m_view.RetriesStopped(why);
}

// ---------------------------------------------------------------------------------------------
// The reader program's end during a reading

bool CPodrixDlg::DropsAnswerOfGonePedometer(int message, long lParam) {
    if (m_goneAnswers == 0) return false;
    // The reader answers readings in the order they were asked: the next answer after a
    // pull-out is that of the reading asked for the pedometer that is gone. With nothing asked
    // since, it ends that reading's cycle as ever; once the next pedometer's reading is asked,
    // it must not pass for that one's.
    --m_goneAnswers;
    if (!m_askedSincePullOut) return false;
    LogMajor("The reader's answer %d (%ld) concerns a pedometer pulled out; dropped", message,
             lParam);
    return true;
}

void CPodrixDlg::AwaitReader() {
    // The reader clears the data folder before it reads: a held pull-out must not clear it
    // after that.
    if (m_forgetPending) m_readingAfterForget = true;
    m_askedSincePullOut = true;
    m_readerAwaited = true;
    m_env.WatchReader([this] { OnReaderEnded(); });
}

void CPodrixDlg::ReaderAnswered() {
    if (!m_readerAwaited) return;
    m_readerAwaited = false;
    m_env.StopWatchingReader();
}

void CPodrixDlg::OnReaderEnded() {
    m_goneAnswers = 0;  // a reader that ended answers nothing more
    if (!m_readerAwaited) return;
    m_readerAwaited = false;
    LogMajor("podrixCOM ended before it answered the reading");
    // The next reading needs a reader; it comes up while the failure is on the screen. The
    // pedometer stays known: the upload button or plugging it in again asks the new reader.
    if (!m_env.IsReaderRunning()) {
        LogUtf8(TRVX::Info, "启动podrixCOM.");
        if (!m_env.StartReader()) LogMajor("podrixCOM could not be started again");
    }
    // A reading that never came back is a failed reading: the reading is over, the upload
    // button works again, and the pedometer is read again by the new reader.
    ++m_outcomes;
    StopRetries("podrixCOM ended during the reading");
    m_lastBoxText.clear();
    m_view.EnableUploadButton();
    podrixCOMStartFlag = 0;
    m_CPodrixControl.m_DeviceConnectFlag = 1;
    m_CPodrixControl.m_Ready = 1;
    ShowBox(179, 2);
    m_view.ShowAnimation(kAnimFailed);
    m_view.CycleFinished(false, m_lastBoxText);
}

void CPodrixDlg::EndCycleWithoutPortFile(const std::string& port) {
    LogMajor("port.txt for [%s] could not be written: no reading asked", port.c_str());
    const std::string text = std::string(kPortFileFailed) + kPortFileFailedHint;
    m_view.ShowSystemBox(text);
    m_lastBoxText = text;
    podrixCOMStartFlag = 0;
    m_CPodrixControl.m_Ready = 1;
    m_view.ShowAnimation(kAnimFailed);
    m_view.CycleFinished(false, text);
}

// ---------------------------------------------------------------------------------------------
// Small handlers

std::string CPodrixDlg::UserLine(bool halfWidth) const {
    const std::string& name = m_CPodrixControl.m_UserName;
    if (name.empty()) return MessageUtf8(220);
    std::string shown = CodePageToUtf8Lossy(halfWidth ? ToHalfWidth(name) : name);
    return CutChars(MessageUtf8(221) + shown, kStatusPaneTextMax);
}

long CPodrixDlg::OnUserLine() {
    m_view.SetStatusText(0, UserLine(false));
    return 0;
}

long CPodrixDlg::OnClockFarOff() {
    if (g_PortName.empty()) {
        ShowBox(163, 2);
        m_view.EndDialog(161);
        return -1;
    }
    if (m_clockPromptOpen) return 0;
    m_clockPromptOpen = true;
    const bool ok = m_view.AskOkCancel("提示", MessageUtf8(243));
    m_clockPromptOpen = false;
    m_CPodrixControl.m_TimeError = 0;
    if (!ok) return -1;
    bool opened = false;
    RunForm([&] { opened = m_view.OpenTimeSetForm(); });
    if (!opened) m_view.ShowSystemBox("打开对话框失败");
    return 0;
}

void CPodrixDlg::StartUpdater() {
    CPodrixControl& c = m_CPodrixControl;
    const std::string url = c.m_UpdateUrl;
    LogMajor("The service announces a new version: %s", UrlForLog(url).c_str());
    // An updater installed beside this program takes over; none is started that is not there.
    if (m_env.UpdaterInstalled()) {
        if (c.m_UploadSuccess != 0) m_env.WriteUpdateMarker(c.m_DataPath);
        if (m_env.StartUpdater()) return;
        LogMajor("The updater could not be started");
    }
    // Otherwise the user hears of it, and the address opens only when asked for.
    if (!m_view.AskOkCancel(kUpdateCaption, kUpdateQuestion + url)) return;
    c.OpenWebPage(true, url);
}

void CPodrixDlg::ShowTextBox(const std::string& text, int kind) {
    m_lastBoxText = text;
    m_view.ShowMessageBox(kOwnTextBox, kind, text);
}

void CPodrixDlg::ShowBox(int id, int kind) {
    // Kept as the failure's text of the cycle's end ("cycle finished", the notification).
    m_lastBoxText = MessageUtf8(id);
    m_view.ShowMessageBox(id, kind, m_lastBoxText);
}

}  // namespace podrix
