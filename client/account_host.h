// The account forms' host over the control object: the service's account commands through the
// control object's messaging object (for the current pedometer's model), the worker, and the
// main window's parts the program hands in. The window and the console share it.
#pragma once

#include <functional>
#include <string>

#include "client/control/podrix_control.h"
#include "client/forms/account/account_forms.h"

namespace podrix {

class ControlAccountHost : public IAccountHost {
public:
    struct Hooks {
        // Runs a body on a worker thread and returns its result; empty: a thread that the
        // caller waits for (the console).
        std::function<int(std::function<int()>)> runWorker;
        std::function<bool(int port, const DAY3NIGHT4&)> writeTargets;
        std::function<bool()> openTimeSetForm;
        std::function<void()> closeSettingsWindows;
        std::function<void(int gifId)> showAnimation;
        std::function<void()> refreshUserLine;
    };

    ControlAccountHost(CPodrixControl& control, Hooks hooks);

    int SendCode(const std::string& userName, const std::string& mobile,
                 std::string& message) override;
    int Register(const std::string& userName, const std::string& mobile, const std::string& code,
                 std::string& message) override;
    int Bind(const std::string& userName, const std::string& password, int flag,
             std::string& message, RuleEntry& rule) override;
    int RunWorker(std::function<int()> body) override;
    bool WriteTargets(int port, const DAY3NIGHT4& targets) override;
    bool OpenTimeSetForm() override;
    void CloseSettingsWindows() override;
    void ShowAnimation(int gifId) override;
    void RefreshUserLine() override;
    std::string PortName() override;

private:
    CPodrixControl& m_control;
    Hooks m_hooks;
};

}  // namespace podrix
