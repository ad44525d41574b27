/*
 * Console versions of the registration and binding views, plus the opener that drives the account
 * forms by question and answer. Each form method asks through the Ask callback in a loop. It
 * copies each answer into the view's fields and calls the form's handlers in the order the
 * window's controls would. Boxes the forms show become lines of the shared ConsoleView.
 * Registration timers are kept in a map by the view and delivered by Pump between answers, so
 * countdowns advance with the clock rather than with events. The choice and warning forms are
 * single questions whose answer goes to ChoiceNext or WarningNext.
 */
#include "client/console_account_forms.h"

#include <cstdint>
#include <map>

#include "client/forms/account/bind_form.h"
#include "client/forms/account/registration_form.h"
#include "foundation/clock.h"
#include "net/wire/messages.h"

namespace podrix {
namespace {

// Shared box forwarding for both views: Box and Small pass the text to NoteFormMessage before
// showing it, while System shows it without noting it.
class ConsoleBoxes {
public:
    // Keeps a reference to the view, so the ConsoleView must outlive every form view built on it.
    explicit ConsoleBoxes(ConsoleView& view) : m_view(view) {}
    void Box(int id, int kind, const std::string& text) {
        NoteFormMessage(text);
        m_view.ShowMessageBox(id, kind, text);
    }
    void Small(int id, const std::string& text) {
        NoteFormMessage(text);
        m_view.ShowSmallBox(id, text);
    }
    void System(const std::string& text) { m_view.ShowSystemBox(text); }

protected:
    ConsoleView& m_view;
};

// The fields below stand in for the window's edit boxes and send button: OpenRegistration writes
// the answers into them, and the form reads them back through the overrides.
class ConsoleRegView : public IRegistrationView, private ConsoleBoxes {
public:
    explicit ConsoleRegView(ConsoleView& view) : ConsoleBoxes(view) {}

    std::string name, mobile, code;
    std::string sendCaption = kSendCodeCaption;
    bool sendEnabled = true;

    // Pump calls through this pointer, so the form must be set before the first timer falls due;
    // OpenRegistration sets it right after building the form.
    void SetForm(CPodrixRegFrom* form) { m_form = form; }
    // Delivers the timer ticks that fell due since the last answer.
    void Pump() {
        const std::int64_t now = Clock::Instance().TickMs();
        // Restarts the scan after each tick, because OnTimer may start or stop timers and so
        // change the map under the loop. A timer overdue by several periods gets one tick per pass
        // until its next due time passes now: with period 1000, next 5000 and now 7500 it ticks
        // three times, leaving next at 8000.
        for (bool again = true; again;) {
            again = false;
            for (auto& [id, timer] : m_timers) {
                if (!timer.running || now < timer.next) continue;
                timer.next += timer.period;
                m_form->OnTimer(id);
                again = true;
                break;  // the tick may have changed the timers
            }
        }
    }
    // An id that was never started counts as not running.
    bool TimerRunning(int id) const {
        auto it = m_timers.find(id);
        return it != m_timers.end() && it->second.running;
    }

    // Boxes shown so far (a refused answer shows one).
    int boxes = 0;

    // Only these boxes are counted; OpenRegistration compares the count around the name check to
    // learn whether the name was refused.
    void ShowBox(int id, int kind, const std::string& text) override {
        ++boxes;
        Box(id, kind, text);
    }
    void ShowSmallBox(int id, const std::string& text) override { Small(id, text); }
    void ShowSystemBox(const std::string& text) override { System(text); }
    std::string UserName() override { return name; }
    void SetUserName(const std::string& text) override { name = text; }
    std::string Mobile() override { return mobile; }
    std::string Code() override { return code; }
    void SetSendButton(const std::string& caption, bool enabled) override {
        sendCaption = caption;
        sendEnabled = enabled;
    }
    // The console has no fields to lock; OpenRegistration refuses a new name while the countdown
    // timer runs instead.
    void EnableUserName(bool) override {}
    void EnableBack(bool) override {}
    // Replaces any earlier timer of the same id, so the first tick is one full period after this
    // call.
    void StartTimer(int id, int periodMs) override {
        m_timers[id] = Timer{true, periodMs, Clock::Instance().TickMs() + periodMs};
    }
    // For an id never started this adds a stopped entry, which TimerRunning reports as not
    // running.
    void StopTimer(int id) override { m_timers[id].running = false; }
    void EndForm(int result) override {
        m_view.Line("registration ended (" + std::to_string(result) + ")");
    }

private:
    struct Timer {
        bool running = false;
        int period = 1000;
        std::int64_t next = 0;
    };
    CPodrixRegFrom* m_form = nullptr;
    std::map<int, Timer> m_timers;
};

// Shares the opener's Ask callback by reference for the data questions the binding form raises, so
// the opener must outlive this view.
class ConsoleBindView : public IBindView, private ConsoleBoxes {
public:
    ConsoleBindView(ConsoleView& view, ConsoleAccountForms::Ask& ask)
        : ConsoleBoxes(view), m_ask(ask) {}

    std::string name, password;

    void ShowBox(int id, int kind, const std::string& text) override { Box(id, kind, text); }
    void ShowSmallBox(int id, const std::string& text) override { Small(id, text); }
    void ShowSystemBox(const std::string& text) override { System(text); }
    std::string UserName() override { return name; }
    std::string Password() override { return password; }
    // The mode only picks the prompt's wording. Only "1" and "2" pick an answer; an empty line,
    // any other text or the end of input all answer cancel.
    int AskDataQuestion(const std::string& text, int kind, int mode) override {
        const bool keep = mode == kQuestionKeepData;
        m_view.Line("question 数据归属 kind " + std::to_string(kind) + ": " + text);
        auto answer = m_ask(keep ? "数据归属: 1 是 / 2 不，谢谢 / empty: cancel"
                                 : "数据归属: 1 覆盖 / 2 明日生效 / empty: cancel",
                            false);
        if (answer && *answer == "1") return kAnswerFirst;
        if (answer && *answer == "2") return kAnswerSecond;
        return kAnswerCancel;
    }
    void ShowTip(int id, int kind, const std::string& text) override {
        m_view.Line("tip " + std::to_string(id) + " kind " + std::to_string(kind) + ": " + text);
    }
    void EndForm(int result) override {
        m_view.Line("login ended (" + std::to_string(result) + ")");
    }

private:
    ConsoleAccountForms::Ask& m_ask;
};

}  // namespace

ConsoleAccountForms::ConsoleAccountForms(ConsoleView& view, IAccountHost& host,
                                         CPodrixControl& control, Ask ask)
    : m_view(view), m_host(host), m_control(control), m_ask(std::move(ask)) {}

// The end of input and "q" leave without a choice. "2" picks the old account, and any other
// answer, an empty line included, goes on as a new registration.
AccountForm ConsoleAccountForms::OpenChoice() {
    m_view.Line("account choice: 选择帐号");
    auto answer = m_ask("选择帐号: 1 注 册 新 账 号 (Enter) / 2 使 用 老 账 号 / q 上一步", false);
    if (!answer || *answer == "q") return AccountForm::kNone;
    return ChoiceNext(*answer == "2");
}

// Drives the registration form through three nested questions: the name, then the mobile number,
// then the code in its own loop. An empty line at the name or "b" at the code goes back through
// the form's OnBack. The end of input at any question leaves with kNone.
AccountForm ConsoleAccountForms::OpenRegistration() {
    m_view.Line("registration: 用户注册");
    // The view is built first because the form takes it by reference. The pointer back to the form
    // is set before OnInitDialog, which may start timers.
    ConsoleRegView view(m_view);
    CPodrixRegFrom form(view, m_host, m_control);
    view.SetForm(&form);
    form.OnInitDialog();
    for (;;) {
        auto name = m_ask("用户名: " + MessageUtf8(231) + " (empty: 上一步)", false);
        if (!name) return AccountForm::kNone;
        // An empty name is the back action, and the form's OnBack decides which form comes next.
        if (name->empty()) return form.OnBack();
        view.name = *name;
        // OnUserNameFocusOut reports a refused name either by clearing the name field or by
        // showing a box. Both signs are checked just below.
        const int boxesBefore = view.boxes;
        form.OnUserNameFocusOut();
        // A refused or taken name is asked again, as the field keeps the focus in the window.
        if (view.name.empty() || view.boxes != boxesBefore) continue;
        auto mobile = m_ask("手机号码: " + MessageUtf8(232), false);
        if (!mobile) return AccountForm::kNone;
        view.mobile = *mobile;
        // Timers that fell due while the user typed are delivered before the send, so the form
        // sees the current countdown state.
        view.Pump();
        form.OnSendCode();
        // When the form sent no request (for example a refused mobile number), the whole round
        // starts again at the name.
        if (!form.CodeRequested()) continue;
        for (;;) {
            auto code = m_ask("验证码: " + MessageUtf8(233) +
                                  " (empty: 发送验证 again; b: 上一步; n: another name)",
                              false);
            // Pumps before the end-of-input check, so due ticks are delivered after every answer,
            // including the last one.
            view.Pump();
            if (!code) return AccountForm::kNone;
            if (*code == "b") return form.OnBack();
            if (*code == "n") {
                // As in the window, whose name field is locked while the code is awaited: a
                // new name (and with it a new code request) waits until the wait is over.
                if (!view.TimerRunning(kTimerCountdown)) break;
                m_view.Line("send button: " + view.sendCaption);
                continue;
            }
            // An empty line presses the send button only while the form keeps it enabled.
            // Otherwise the current caption is shown, and it may carry the countdown.
            if (code->empty()) {
                if (view.sendEnabled) {
                    form.OnSendCode();
                } else {
                    m_view.Line("send button: " + view.sendCaption);
                }
                continue;
            }
            view.code = *code;
            // A refused code leaves the form open, so the code is asked again; only a form that
            // has ended leaves this loop.
            form.OnBnClickedSubmitBt();
            if (form.Ended()) return AccountForm::kNone;
        }
    }
}

// Asks for the name and then the hidden password. The fields are set only after both answers came,
// so the end of input at either question leaves the view untouched. The loop asks again until
// OnNext ends the form.
AccountForm ConsoleAccountForms::OpenLogin() {
    m_view.Line("login: 使用老账号");
    ConsoleBindView view(m_view, m_ask);
    CPodrixBindForm form(view, m_host, m_control);
    for (;;) {
        auto name = m_ask("登录帐号: " + MessageUtf8(235) + " (empty: 上一步)", false);
        if (!name) return AccountForm::kNone;
        if (name->empty()) return form.OnBack();
        auto password = m_ask("密    码: " + MessageUtf8(236), true);
        if (!password) return AccountForm::kNone;
        view.name = *name;
        view.password = *password;
        form.OnNext();
        if (form.Ended()) return AccountForm::kNone;
    }
}

// Only "y" or "Y" continues. Any other answer, an empty line or the end of input goes to
// WarningNext as a cancel.
AccountForm ConsoleAccountForms::OpenWarning() {
    m_view.Line(
        "warning 换绑: 更换帐号将有如下影响: 1.原有账号将会失去绑定关系。 "
        "2.原有数据不能迁移到新账号下。 3.新账号绑定后，明日数据上传生效。");
    auto answer = m_ask("您确定更换帐号吗？ y 继续 / n 取消", false);
    return WarningNext(answer && (*answer == "y" || *answer == "Y"));
}

}  // namespace podrix
