// CPodrixRegFrom: the registration form "用户注册" without widgets. A new user types a user name
// and a mobile number, asks the service to send a verification code (the send button then counts
// down 60 seconds), types the code and presses "下一步"; the account is created, the pedometer's
// data is uploaded for it and the main window shows the outcome. After two code waits without
// success the form registers with the fallback code.
//
// The view lays out the controls and forwards their events; its timers tick the form (the
// countdown 153 and the fallback watch 32778, one second each), so tests drive time by calling
// OnTimer.
#pragma once

#include <string>

#include "client/forms/account/account_forms.h"

namespace podrix {

class CPodrixControl;

inline constexpr int kTimerCountdown = 153;
inline constexpr int kTimerFallbackWatch = 32778;
inline constexpr int kCountdownSeconds = 60;
inline constexpr int kUserNameMaxChars = 15;
inline constexpr int kMobileChars = 11;

inline constexpr char kSendCodeCaption[] = "发送验证";

class IRegistrationView : public IFormBoxes {
public:
    // The edits' texts (UTF-8).
    virtual std::string UserName() = 0;
    virtual void SetUserName(const std::string& text) = 0;
    virtual std::string Mobile() = 0;
    virtual std::string Code() = 0;
    virtual void SetSendButton(const std::string& caption, bool enabled) = 0;
    virtual void EnableUserName(bool enabled) = 0;
    virtual void EnableBack(bool enabled) = 0;
    // A repeating one-second timer of the form: OnTimer(id) each period until stopped.
    virtual void StartTimer(int id, int periodMs) = 0;
    virtual void StopTimer(int id) = 0;
    // Ends the form (it disappears; boxes shown afterwards belong to the main window).
    virtual void EndForm(int result) = 0;
};

// The result of a registration answer: the box to show and whether the form goes on.
struct RegistrationAnswer {
    int stringId = 0;           // our message when the server sent no text
    int kind = 2;               // kind of our message
    int serverKind = 1;         // kind of the server's text
    bool systemBoxToo = false;  // the server's text again in a plain system box (2004)
};
RegistrationAnswer AnswerForRegistration(int result);

class CPodrixRegFrom {
public:
    CPodrixRegFrom(IRegistrationView& view, IAccountHost& host, CPodrixControl& control);

    // Dialog initialisation: starts the fallback watch.
    void OnInitDialog();
    // The user-name edit lost the focus.
    void OnUserNameFocusOut();
    // Button 1008 "发送验证".
    void OnSendCode();
    // Timers 153 and 32778.
    void OnTimer(int id);
    // Button 1009 "下一步". Returns the form that comes next (none while the form stays open).
    AccountForm OnBnClickedSubmitBt();
    // Button 2 "上一步": back to the account choice.
    AccountForm OnBack();

    bool Ended() const { return m_ended; }
    int CodeRounds() const { return m_CodeRounds; }
    int Countdown() const { return m_Countdown; }
    bool CodeRequested() const { return m_CodeRequested; }
    // The code the next registration sends (the typed one, or the fallback code).
    const std::string& RequestCode() const { return m_requestCode; }

private:
    void Box(int id, int kind);
    void ServerTextOr(const std::string& serverText, int serverKind, int id, int kind);
    void AfterRegistered(const std::string& serverText, const std::string& userName);

    IRegistrationView& m_view;
    IAccountHost& m_host;
    CPodrixControl& m_control;

    bool m_CodeRequested = false;
    int m_CodeRounds = 0;
    int m_Countdown = 0;
    bool m_Closing = false;
    bool m_countdownRunning = false;
    bool m_fallbackTaken = false;
    bool m_ended = false;
    // The request record (code page): name, mobile number, code.
    std::string m_requestName;
    std::string m_requestMobile;
    std::string m_requestCode;
};

}  // namespace podrix
