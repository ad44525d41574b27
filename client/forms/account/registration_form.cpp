/*
 * Drives the registration form without widgets, using two timers. A one-second countdown paces
 * repeated code requests and counts finished waits in m_CodeRounds. A watch switches to the
 * fallback verification code once more than one wait has finished. OnUserNameFocusOut checks the
 * name and asks the service about it, while OnSendCode validates the name and mobile, starts the
 * countdown and requests a code. OnBnClickedSubmitBt validates again and registers; on success,
 * AfterRegistered stops both timers, ends the form, shows the text with the password hint, writes
 * default targets and runs the shared upload.
 */
#include "client/forms/account/registration_form.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/control/podrix_control.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "net/wire/commands.h"
#include "net/wire/messages.h"

namespace podrix {
namespace {

// The only answers of the name check the user sees (the service's texts for them).
constexpr char kNameTakenText[] = "(0017)该用户名已被占用，请您重新填写用户名";
constexpr char kNameCharactersText[] = "(0039)用户名中只能包含数字、英文字母或者汉字";

// Only exactly kMobileChars ASCII digits pass: no sign, spaces or separators.
bool IsMobileNumber(const std::string& mobile) {
    return mobile.size() == static_cast<size_t>(kMobileChars) &&
           std::all_of(mobile.begin(), mobile.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Example: with 45 seconds left the caption reads "请等待45秒"; 32 bytes hold the UTF-8 text plus any
// int value.
std::string WaitCaption(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "请等待%d秒", seconds);
    return text;
}

// The defaults written to a new user's pedometer: 5 to 8 o'clock 3000 steps, 18 to 23 o'clock
// 4000 steps.
DAY3NIGHT4 DefaultTargets() {
    DAY3NIGHT4 t{};
    std::strcpy(t.m_morningStart, "5");
    std::strcpy(t.m_morningLast, "8");
    t.m_morningTarget = 3000;
    std::strcpy(t.m_eveningStart, "18");
    std::strcpy(t.m_eveningLast, "23");
    t.m_eveningTarget = 4000;
    return t;
}

}  // namespace

// Only 2001 and 2004 change the defaults: 2001 shows the server's text with kind 0, and 2004 also
// repeats that text in a system box.
RegistrationAnswer AnswerForRegistration(int result) {
    RegistrationAnswer a;
    a.stringId = RegistrationMessageId(result);
    if (result == 2001) a.serverKind = 0;
    if (result == 2004) a.systemBoxToo = true;
    return a;
}

CPodrixRegFrom::CPodrixRegFrom(IRegistrationView& view, IAccountHost& host, CPodrixControl& control)
    : m_view(view), m_host(host), m_control(control) {}

void CPodrixRegFrom::OnInitDialog() {
    m_view.SetSendButton(kSendCodeCaption, true);
    // The fallback watch ticks from the start until the fallback is taken or the form ends.
    m_view.StartTimer(kTimerFallbackWatch, 1000);
}

void CPodrixRegFrom::Box(int id, int kind) {
    m_view.ShowBox(id, kind, MessageUtf8(id));
}

void CPodrixRegFrom::ServerTextOr(const std::string& serverText, int serverKind, int id, int kind) {
    if (!serverText.empty()) {
        m_view.ShowBox(0, serverKind, serverText);
    } else {
        Box(id, kind);
    }
}

void CPodrixRegFrom::OnUserNameFocusOut() {
    if (m_ended) return;
    const CheckedName name = CheckUserName(m_view.UserName());
    // A full-width name is refused and cleared; an unsupported one is refused but kept, so the
    // user can edit it.
    if (name.fullWidth) {
        Box(237, 2);
        m_view.SetUserName("");
        return;
    }
    if (name.unsupported) {
        Box(191, 2);
        return;
    }
    // The field is rewritten with the folded form, so the user sees what will be sent.
    m_view.SetUserName(NarrowToUtf8(name.narrow));
    const size_t length = name.narrow.size();
    if (length >= 3 && length <= static_cast<size_t>(kUserNameMaxChars)) {
        m_view.EnableBack(true);
        std::string message;
        // Sent with an empty mobile number only to learn whether the name is acceptable; the
        // result code is ignored, and only the two known texts are shown.
        m_host.SendCode(NarrowToUtf8(name.narrow), "", message);
        if (message == kNameTakenText || message == kNameCharactersText)
            m_view.ShowBox(0, 2, message);
        return;
    }
    if (length <= 2 && m_Closing) return;
    // Example: length 0 shows 166; length 1 or 2, or above kUserNameMaxChars, shows 165.
    Box(length == 0 ? 166 : 165, 2);
}

void CPodrixRegFrom::OnSendCode() {
    if (m_ended) return;
    const CheckedName name = CheckUserName(m_view.UserName());
    const std::string mobile = m_view.Mobile();
    if (name.unsupported) {
        Box(191, 2);
        return;
    }
    // Stored before the remaining checks, so it holds the last name tried even when a check
    // refuses it.
    m_requestName = name.narrow;
    const size_t length = name.narrow.size();
    if (name.narrow.find(' ') != std::string::npos) {
        Box(164, 2);
        return;
    }
    // The same range as the focus check: 3 to kUserNameMaxChars code-page bytes.
    if (length > static_cast<size_t>(kUserNameMaxChars) || length <= 2) {
        Box(165, 2);
        return;
    }
    if (mobile.empty()) {
        Box(174, 2);
        return;
    }
    if (!IsMobileNumber(mobile)) {
        Box(175, 2);
        return;
    }
    // The countdown starts before the request so the button is blocked while the service answers;
    // every request restarts it from 0.
    m_Countdown = 0;
    m_countdownRunning = true;
    m_view.StartTimer(kTimerCountdown, 1000);

    std::string message;
    const int rc = m_host.SendCode(NarrowToUtf8(name.narrow), mobile, message);
    m_CodeRequested = rc == 0;
    if (m_CodeRequested) {
        // Once two waits have run out, no confirmation is shown; submitting then uses the fallback
        // code.
        if (m_CodeRounds >= 2) return;
        if (!message.empty()) {
            m_view.ShowBox(0, 1, message);
        } else {
            m_view.ShowSmallBox(176, MessageUtf8(176));
        }
        return;
    }
    // Refused: the wait is off, and so are whatever seconds ran during the request.
    m_view.StopTimer(kTimerCountdown);
    m_countdownRunning = false;
    m_Countdown = 0;
    m_view.SetSendButton(kSendCodeCaption, true);
    m_view.EnableUserName(true);
    ServerTextOr(message, 1, 177, 2);
}

void CPodrixRegFrom::OnTimer(int id) {
    if (id == kTimerCountdown) {
        // A tick arriving after the countdown was stopped is ignored.
        if (!m_countdownRunning) return;
        // After two finished waits the countdown stops without counting further.
        if (m_CodeRounds > 1) {
            m_view.StopTimer(kTimerCountdown);
            m_countdownRunning = false;
            return;
        }
        m_view.EnableUserName(false);
        ++m_Countdown;
        // Example: with kCountdownSeconds 60, the first tick shows 59; the sixtieth reaches 0,
        // ends the round and re-enables the button and the name field.
        m_view.SetSendButton(WaitCaption(kCountdownSeconds - m_Countdown), false);
        if (m_Countdown >= kCountdownSeconds) {
            ++m_CodeRounds;
            m_view.SetSendButton(kSendCodeCaption, true);
            m_view.EnableUserName(true);
            m_view.StopTimer(kTimerCountdown);
            m_countdownRunning = false;
        }
    } else if (id == kTimerFallbackWatch) {
        // Acts once, only after more than one finished wait; m_fallbackTaken guards against ticks
        // that arrive late.
        if (m_fallbackTaken || m_CodeRounds <= 1) return;
        m_fallbackTaken = true;
        m_requestCode = kFallbackVerificationCode.Value();
        m_view.StopTimer(kTimerFallbackWatch);
        Box(208, 2);
    }
}

AccountForm CPodrixRegFrom::OnBnClickedSubmitBt() {
    if (m_ended) return AccountForm::kNone;
    if (!HasPedometerData(m_control)) {
        Box(178, 2);
        return AccountForm::kNone;
    }
    LogMajor("@OnBnClickedSubmitBt");
    // A successful code request is required even when the fallback code will be used.
    if (!m_CodeRequested) {
        Box(188, 2);
        return AccountForm::kNone;
    }
    const CheckedName name = CheckUserName(m_view.UserName());
    const std::string typedCode = m_view.Code();
    const std::string mobile = m_view.Mobile();
    if (name.unsupported) {
        Box(191, 2);
        return AccountForm::kNone;
    }
    m_requestName = name.narrow;
    if (name.narrow.find(' ') != std::string::npos) {
        Box(164, 2);
        return AccountForm::kNone;
    }
    m_requestMobile = mobile;
    const size_t length = name.narrow.size();
    // `< 3` here matches OnSendCode's `<= 2`: names of 3 to kUserNameMaxChars bytes pass.
    if (length > static_cast<size_t>(kUserNameMaxChars) || length < 3) {
        Box(165, 2);
        return AccountForm::kNone;
    }
    // Only emptiness is checked here; OnSendCode checks the digits.
    if (mobile.empty()) {
        Box(167, 2);
        return AccountForm::kNone;
    }
    // Two finished waits mean the fallback code, whatever was typed; otherwise an empty code is
    // refused.
    if (m_CodeRounds >= 2) {
        m_requestCode = kFallbackVerificationCode.Value();
    } else if (typedCode.empty()) {
        Box(226, 2);
        return AccountForm::kNone;
    } else {
        m_requestCode = typedCode;
    }
    // The service makes the mobile number's last six digits the password; neither it nor the
    // code is logged.
    LogCp(TRVX::Info, "UserName %s,Password %s,authCode %s",
          Utf8ForLog(NarrowToUtf8(m_requestName)).c_str(), "******", "******");

    std::string message;
    const int rc =
        m_host.Register(NarrowToUtf8(m_requestName), m_requestMobile, m_requestCode, message);
    LogCp(TRVX::Info, "注册结果 %d", rc);
    CPodrixControl& control = m_control;
    // Runs whether registration succeeded or not; its result is ignored.
    m_host.RunWorker([&control] { return control.CheckUserBind(); });

    if (rc == 0) {
        AfterRegistered(message, m_requestName);
        return AccountForm::kNone;
    }
    // With server text the box uses serverKind; without it, the message box stringId is shown with
    // kind.
    const RegistrationAnswer a = AnswerForRegistration(rc);
    if (!message.empty()) {
        m_view.ShowBox(0, a.serverKind, message);
        if (a.systemBoxToo) m_view.ShowSystemBox(message);
    } else {
        Box(a.stringId, a.kind);
    }
    return AccountForm::kNone;
}

void CPodrixRegFrom::AfterRegistered(const std::string& serverText, const std::string& userName) {
    // m_ended is set first so clicks during the boxes below do nothing, and both timers stop
    // before the form ends.
    m_ended = true;
    m_view.StopTimer(kTimerCountdown);
    m_view.StopTimer(kTimerFallbackWatch);
    m_view.EndForm(kRegFormResult);
    // Said before the time form opens, which the text explains.
    const std::string success = serverText.empty() ? MessageUtf8(168) : serverText;
    // Kind 0 for the local message, 1 for the server's own text.
    m_view.ShowBox(0, serverText.empty() ? 0 : 1,
                   RegisteredText(success, m_requestMobile, TimeFormFollowsBinding(m_control)));
    const DAY3NIGHT4 targets = DefaultTargets();
    // New accounts always get DefaultTargets, which are written only on models with
    // morning/evening targets.
    AfterBindingOnPedometer(m_view, m_host, m_control, &targets);
    // The code is not kept once registration has succeeded.
    m_requestCode.clear();
    UploadAndShowOutcome(m_view, m_host, m_control, userName, 1, "reg");
}

AccountForm CPodrixRegFrom::OnBack() {
    // Both timers stop here as well, so no tick reaches the closed form.
    m_Closing = true;
    m_ended = true;
    m_view.StopTimer(kTimerCountdown);
    m_view.StopTimer(kTimerFallbackWatch);
    m_view.EndForm(kRegFormResult);
    return AccountForm::kChoice;
}

}  // namespace podrix
