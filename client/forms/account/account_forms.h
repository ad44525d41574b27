// What the account forms share: the boxes every form shows, what they reach outside their own
// window (IAccountHost), the checks on user names, and the hand-over from one form to the next.
//
// Texts between the forms and their views are UTF-8; user names are checked and stored in the
// code page (a Chinese character counts two bytes). Every call comes from the user-interface
// thread, except the bodies given to IAccountHost::RunWorker.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "device/kivlink_records.h"
#include "foundation/codepage.h"
#include "foundation/settings.h"
#include "net/message/rule_text.h"

namespace podrix {

class CPodrixControl;

// The verification code the registration falls back to once two code waits have run out; the
// service accepts it in place of a text message.
inline constexpr Setting kFallbackVerificationCode{"FALLBACK_VERIFICATION_CODE", "407316"};

// Dialog results of the forms (their template numbers).
inline constexpr int kRegFormResult = 147;
inline constexpr int kBindFormResult = 148;
inline constexpr int kWarningResult = 163;
inline constexpr int kSelectFormResult = 165;

// Answers of the data question.
inline constexpr int kAnswerFirst = 1;   // "是" / "覆盖"
inline constexpr int kAnswerSecond = 2;  // "不，谢谢" / "明日生效"
inline constexpr int kAnswerCancel = 3;

// Modes of the data question.
inline constexpr int kQuestionKeepData = 0;   // "是" / "不，谢谢"
inline constexpr int kQuestionOverwrite = 1;  // "覆盖" / "明日生效"

// The boxes a form shows. `stringId` is the message number, 0 for a text the server sent.
// The text of the last message the account forms showed: the cycle that opened them ends with
// it. The forms' views note each medium and small box here. User-interface thread only.
void NoteFormMessage(const std::string& text);
const std::string& LastFormMessage();
void ClearFormMessage();

class IFormBoxes {
public:
    virtual ~IFormBoxes() = default;
    // The medium box with background kind 0, 1 or 2.
    virtual void ShowBox(int stringId, int kind, const std::string& text) = 0;
    virtual void ShowSmallBox(int stringId, const std::string& text) = 0;
    // A plain system box without caption.
    virtual void ShowSystemBox(const std::string& text) = 0;
};

// What the forms reach outside themselves: the service's account commands, the worker, the
// pedometer and the main window. The program hands in the real one; tests a fake.
class IAccountHost {
public:
    virtual ~IAccountHost() = default;
    // "Verification", "Registration", "Binding": the server's result code, -1 when the call
    // failed; `message` receives the server's text (UTF-8, may be empty). Names and codes are
    // UTF-8 (already checked and folded by the form).
    virtual int SendCode(const std::string& userName, const std::string& mobile,
                         std::string& message) = 0;
    virtual int Register(const std::string& userName, const std::string& mobile,
                         const std::string& code, std::string& message) = 0;
    virtual int Bind(const std::string& userName, const std::string& password, int flag,
                     std::string& message, RuleEntry& rule) = 0;
    // Runs `body` on a worker thread and returns its result once it has ended; the window
    // stays responsive (but takes no input) meanwhile.
    virtual int RunWorker(std::function<int()> body) = 0;
    // Writes morning and evening targets to the pedometer on port number `port`.
    virtual bool WriteTargets(int port, const DAY3NIGHT4& targets) = 0;
    // The time-setting form, modally; false when it could not be opened.
    virtual bool OpenTimeSetForm() = 0;
    // Closes any open window captioned "设置" (the settings hub).
    virtual void CloseSettingsWindows() = 0;
    // The main window's picture and its user line (message 1126).
    virtual void ShowAnimation(int gifId) = 0;
    virtual void RefreshUserLine() = 0;
    // Port text of the pedometer the main program knows ("COM5"); empty when none.
    virtual std::string PortName() = 0;
};

// A user name as the forms check it.
struct CheckedName {
    // The name in the code page with full-width forms folded to half-width.
    std::string narrow;
    // It held a full-width character (a GBK pair led by 0xA3; a trail byte 0xA3 belongs to an
    // ordinary character such as "埃").
    bool fullWidth = false;
    // It held a character the code page cannot hold (replaced by "?" in `narrow`).
    bool unsupported = false;
};

// Converts `utf8` to the code page and folds full-width forms to half-width.
CheckedName CheckUserName(const std::string& utf8);
// The code-page name back as UTF-8 (for the views and the server calls).
std::string NarrowToUtf8(const std::string& narrow);

// Whether the control object holds the current pedometer's data (its device serial).
bool HasPedometerData(const CPodrixControl& control);

// The registration's and the login's upload after the account was bound, run on the worker:
// the result of the control object's upload of the newly bound device; `message` receives the
// server's text. Exceptions are logged under `tag` ("reg", "bind") and give -1.
int UploadForNewOwner(CPodrixControl& control, WideString& message, const char* tag);

// What the shared end of registration and login shows after the upload worker (`result`:
// 0 uploaded, 3003 the binding counts from tomorrow, anything else failed).
struct UploadOutcome {
    bool uploaded = false;
    int animation = 0;
    int boxId = 0;  // a box of ours to show (0: none)
    int boxKind = 0;
};
UploadOutcome OutcomeOfUpload(int result);

// The shared end after the account was bound: the upload on the worker, then the main window's
// picture, the clock warning, the web page, the server's text, the user line. `userName` is the
// code-page name, `textKind` the kind of the server's text.
void UploadAndShowOutcome(IFormBoxes& boxes, IAccountHost& host, CPodrixControl& control,
                          const std::string& userName, int textKind, const char* tag);

// Writes morning and evening targets after registration or binding on the models that have
// them, then opens the time form and closes the settings hub. `targets` null: nothing written.
void AfterBindingOnPedometer(IFormBoxes& boxes, IAccountHost& host, CPodrixControl& control,
                             const DAY3NIGHT4* targets);

// Whether AfterBindingOnPedometer opens the time form (the models with morning/evening targets).
bool TimeFormFollowsBinding(CPodrixControl& control);

// The registration's success text with what the user needs next: the password the service made
// (the mobile number's last six digits) and, when `timeFormFollows`, why the time form opens
// and that it may be closed.
std::string RegisteredText(const std::string& success, const std::string& mobile,
                           bool timeFormFollows);

// The forms as a chain: each form ends itself and names the next one; RunAccountForms opens
// them one after the other until one names none.
enum class AccountForm { kNone, kChoice, kRegistration, kLogin, kWarning };

class IAccountFormOpener {
public:
    virtual ~IAccountFormOpener() = default;
    // Each opens its form modally and returns the form that comes next.
    virtual AccountForm OpenChoice() = 0;
    virtual AccountForm OpenRegistration() = 0;
    virtual AccountForm OpenLogin() = 0;
    virtual AccountForm OpenWarning() = 0;
};

// Opens `first` and every form it hands over to. Returns the number of forms opened.
int RunAccountForms(IAccountFormOpener& opener, AccountForm first);

// The account choice: "下一步" names the chosen form, "上一步" none.
AccountForm ChoiceNext(bool useExistingAccount);
// The rebind warning: "继续" leads to the account choice, "取消" to nothing.
AccountForm WarningNext(bool continued);

}  // namespace podrix
