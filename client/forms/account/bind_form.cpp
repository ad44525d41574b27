/*
 * Drives the login-and-bind form without widgets. OnNext validates the typed name and password and
 * calls the host's Bind. On the answers 3006 and 3005 it asks the data question and binds again,
 * with the new mode kept in m_BindFlag. It then runs the control's bind check on the worker. It
 * either finishes through Bound, which writes the rule's targets and runs the shared upload, or
 * shows the server's text or a message box. Once End or OnBack has run, m_ended makes OnNext do
 * nothing.
 */
#include "client/forms/account/bind_form.h"

#include <cstdio>

#include "client/control/podrix_control.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "net/wire/messages.h"

namespace podrix {
namespace {

constexpr int kResultOldDeviceNotUploaded = 3006;
constexpr int kResultOtherAccountData = 3005;

// The account's own targets from the service's rule: the hours as text, the last hour of each
// span (the rule's end is the hour after it).
DAY3NIGHT4 TargetsOfRule(const RuleEntry& rule) {
    // Example: morning start 5 and end 9 give the texts "5" and "8"; snprintf truncates to each
    // field's size and always leaves a terminator.
    DAY3NIGHT4 t{};
    std::snprintf(t.m_morningStart, sizeof t.m_morningStart, "%d", rule.m_MorningStart);
    std::snprintf(t.m_morningLast, sizeof t.m_morningLast, "%d", rule.m_MorningEnd - 1);
    t.m_morningTarget = rule.m_MorningTarget;
    std::snprintf(t.m_eveningStart, sizeof t.m_eveningStart, "%d", rule.m_EveningStart);
    std::snprintf(t.m_eveningLast, sizeof t.m_eveningLast, "%d", rule.m_EveningEnd - 1);
    t.m_eveningTarget = rule.m_EveningTarget;
    return t;
}

}  // namespace

CPodrixBindForm::CPodrixBindForm(IBindView& view, IAccountHost& host, CPodrixControl& control)
    : m_view(view), m_host(host), m_control(control) {}

void CPodrixBindForm::Box(int id, int kind) {
    m_view.ShowBox(id, kind, MessageUtf8(id));
}

int CPodrixBindForm::Bind(const std::string& name, const std::string& password,
                          std::string& message, RuleEntry& rule) {
    // Cleared so that a retry never shows text left over from an earlier answer when the server
    // sends none.
    message.clear();
    return m_host.Bind(name, password, m_BindFlag, message, rule);
}

void CPodrixBindForm::End() {
    m_ended = true;
    m_view.EndForm(kBindFormResult);
}

AccountForm CPodrixBindForm::OnNext() {
    // After End or OnBack, a late click does nothing.
    if (m_ended) return AccountForm::kNone;
    if (!HasPedometerData(m_control)) {
        Box(178, 2);
        return AccountForm::kNone;
    }
    const CheckedName name = CheckUserName(m_view.UserName());
    const std::string password = m_view.Password();
    // The limit counts code-page bytes, so a Chinese character counts two toward
    // kLoginNameMaxBytes.
    if (name.narrow.size() > static_cast<size_t>(kLoginNameMaxBytes)) {
        Box(165, 2);
        return AccountForm::kNone;
    }
    if (name.narrow.empty() || password.empty()) {
        Box(155, 2);
        return AccountForm::kNone;
    }
    if (name.unsupported) {
        Box(191, 2);
        return AccountForm::kNone;
    }
    const std::string userName = NarrowToUtf8(name.narrow);
    std::string message;
    RuleEntry rule;
    int result = Bind(userName, password, message, rule);
    LogInfo("flag is [%d],binduserfirst is [%d]", m_BindFlag, result);

    if (result == kResultOldDeviceNotUploaded) {
        // "是" shows the tip and leaves the form open without binding; cancel ends the form; only
        // "不，谢谢" retries with mode 3.
        const int answer = m_view.AskDataQuestion(message, 1, kQuestionKeepData);
        if (answer == kAnswerFirst) {
            m_view.ShowTip(246, 0, MessageUtf8(246));
            return AccountForm::kNone;
        }
        if (answer != kAnswerSecond) {
            End();
            return AccountForm::kNone;
        }
        m_BindFlag = 3;
        result = Bind(userName, password, message, rule);
        LogInfo("flag is [%d],BindUserSecond is [%d]", m_BindFlag, result);
    }
    // Reached from the first call and from the mode-3 retry, so one click may ask both questions
    // in turn; the answer number itself (1 or 2) becomes the mode.
    if (result == kResultOtherAccountData) {
        const int answer = m_view.AskDataQuestion(message, 1, kQuestionOverwrite);
        if (answer != kAnswerFirst && answer != kAnswerSecond) {
            End();
            return AccountForm::kNone;
        }
        m_BindFlag = answer;
        result = Bind(userName, password, message, rule);
        LogInfo("flag is [%d],binduserfinal is [%d]", m_BindFlag, result);
    }
    CPodrixControl& control = m_control;
    // Runs after every Bind outcome that gets this far, success or not; its result is ignored.
    m_host.RunWorker([&control] { return control.CheckUserBind(); });

    if (result == 0) {
        Bound(message, name.narrow, rule);
        return AccountForm::kNone;
    }
    // Both codes end the form and store the name, but they skip the pedometer step and the upload.
    if (result == 3003 || result == 3004) {
        // The binding is made; it counts from tomorrow. Nothing to upload today.
        if (!message.empty()) {
            m_view.ShowBox(0, 1, message);
        } else {
            Box(186, 2);
        }
        End();
        m_control.m_UserName = name.narrow;
        m_host.RefreshUserLine();
        m_control.m_NewDevice = 0;
        return AccountForm::kNone;
    }
    if (!message.empty()) {
        m_view.ShowBox(0, 1, message);
    } else if (const int id = BindingMessageId(result); id != kNoMessage) {
        Box(id, 2);
    }
    return AccountForm::kNone;
}

void CPodrixBindForm::Bound(const std::string& serverText, const std::string& narrowName,
                            const RuleEntry& rule) {
    if (serverText.empty()) {
        Box(156, 0);
    } else {
        m_view.ShowBox(0, 0, serverText);
    }
    const DAY3NIGHT4 targets = TargetsOfRule(rule);
    // A rule whose morning start is 0 writes no targets, but the time form still opens on models
    // that have one.
    AfterBindingOnPedometer(m_view, m_host, m_control,
                            rule.m_MorningStart != 0 ? &targets : nullptr);
    End();
    UploadAndShowOutcome(m_view, m_host, m_control, narrowName, 0, "bind");
}

AccountForm CPodrixBindForm::OnBack() {
    m_ended = true;
    m_view.EndForm(kBindFormResult);
    return AccountForm::kChoice;
}

}  // namespace podrix
