/*
 * Implements the account host over a control object. Each account command converts its UTF-8
 * arguments to wide text, calls the control object inside RunWorker with the pedometer model taken
 * from g_KivType, and converts the wide reply back to UTF-8 for the caller. The main-window
 * actions are passed to optional hooks; when a hook is unset, the action does nothing, or it
 * returns false where a bool is expected. RunWorker logs a std::exception thrown by the body and
 * turns it into -1.
 */
#include "client/account_host.h"

#include <exception>
#include <thread>

#include "client/globals.h"
#include "foundation/codepage.h"
#include "foundation/logging.h"

namespace podrix {

ControlAccountHost::ControlAccountHost(CPodrixControl& control, Hooks hooks)
    : m_control(control), m_hooks(std::move(hooks)) {}

int ControlAccountHost::SendCode(const std::string& userName, const std::string& mobile,
                                 std::string& message) {
    WideString text;
    // The model is read on the calling thread before the worker starts, so the body uses the value
    // current at the time of the call.
    const int model = g_KivType;
    const int rc = RunWorker([&] {
        return m_control.sendAthenCode(model, Utf8ToWide(userName), Utf8ToWide(mobile), text);
    });
    // `text` is filled by the control call through the reference capture and is converted only
    // after RunWorker has returned.
    message = WideToUtf8(text);
    return rc;
}

int ControlAccountHost::Register(const std::string& userName, const std::string& mobile,
                                 const std::string& code, std::string& message) {
    WideString text;
    const int model = g_KivType;
    const int rc = RunWorker([&] {
        return m_control.OnRegistUsr(model, Utf8ToWide(userName), Utf8ToWide(mobile),
                                     Utf8ToWide(code), text);
    });
    message = WideToUtf8(text);
    return rc;
}

int ControlAccountHost::Bind(const std::string& userName, const std::string& password, int flag,
                             std::string& message, RuleEntry& rule) {
    WideString text;
    const int model = g_KivType;
    const int rc = RunWorker([&] {
        // The flag travels as decimal text, for example 1 becomes "1".
        return m_control.OnBindUsr(model, Utf8ToWide(userName), Utf8ToWide(password),
                                   Utf8ToWide(std::to_string(flag)), text, rule);
    });
    message = WideToUtf8(text);
    return rc;
}

int ControlAccountHost::RunWorker(std::function<int()> body) {
    // Only std::exception is caught and mapped to -1. Any other thrown type leaves the body
    // uncaught.
    auto guarded = [&body]() -> int {
        try {
            return body();
        } catch (const std::exception& e) {
            LogMajor("account worker try catch [%s]", e.what());
            return -1;
        }
    };
    // A set hook receives the guarded body and decides where it runs. Without a hook, a thread is
    // started and joined at once, so the caller blocks until the body ends. `result` stays -1
    // unless the body sets it.
    if (m_hooks.runWorker) return m_hooks.runWorker(guarded);
    int result = -1;
    std::thread worker([&] { result = guarded(); });
    worker.join();
    return result;
}

bool ControlAccountHost::WriteTargets(int port, const DAY3NIGHT4& targets) {
    // With no writeTargets hook the targets are not written and false is returned.
    return m_hooks.writeTargets ? m_hooks.writeTargets(port, targets) : false;
}

bool ControlAccountHost::OpenTimeSetForm() {
    return m_hooks.openTimeSetForm ? m_hooks.openTimeSetForm() : false;
}

void ControlAccountHost::CloseSettingsWindows() {
    if (m_hooks.closeSettingsWindows) m_hooks.closeSettingsWindows();
}

void ControlAccountHost::ShowAnimation(int gifId) {
    if (m_hooks.showAnimation) m_hooks.showAnimation(gifId);
}

void ControlAccountHost::RefreshUserLine() {
    if (m_hooks.refreshUserLine) m_hooks.refreshUserLine();
}

// The port name is read from the global each time, not kept in the host.
std::string ControlAccountHost::PortName() {
    return g_PortName;
}

}  // namespace podrix
