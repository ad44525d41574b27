// The account forms at the terminal of `podrix --headless`: the same widget-free forms as the
// window, with each control a question on its own line ("ask <what>") and each box a line of
// the console view. Timers tick by the clock between answers, so the 60-second wait of the
// send button and the fallback code work as in the window.
//
// Answers: an empty line where a form has "上一步" goes back; the end of input cancels the form.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "client/console_view.h"
#include "client/forms/account/account_forms.h"

namespace podrix {

class CPodrixControl;

class ConsoleAccountForms : public IAccountFormOpener {
public:
    // Prints `prompt` and reads one answer line; nullopt at the end of input. `secret`: the
    // answer is not echoed.
    using Ask = std::function<std::optional<std::string>(const std::string& prompt, bool secret)>;

    ConsoleAccountForms(ConsoleView& view, IAccountHost& host, CPodrixControl& control, Ask ask);

    AccountForm OpenChoice() override;
    AccountForm OpenRegistration() override;
    AccountForm OpenLogin() override;
    AccountForm OpenWarning() override;

private:
    ConsoleView& m_view;
    IAccountHost& m_host;
    CPodrixControl& m_control;
    Ask m_ask;
};

}  // namespace podrix
