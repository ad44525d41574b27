// The main window's own commands, without widgets: the home page and help buttons, the settings
// button's rule request, showing the window from the tray (which clears old data files) and the
// tray's home page command. The window calls these and shows what they decide.
//
// Thread safety: user-interface thread only. Server calls run through IBackgroundCalls, so the
// window never waits for the network.
#pragma once

#include <functional>
#include <string>

#include "client/control/podrix_control.h"
#include "foundation/settings.h"

namespace podrix {

// The service's help page, opened by the help button while a pedometer is known.
inline constexpr Setting kHelpUrl{"HELP_URL",
                                  "http://127.0.0.1:8090/portal.php?mod=topic&topicid=12"};

// AutoLogin page modes.
inline constexpr int kLoginHomePage = 0;
inline constexpr int kLoginHelpPage = 2;

// Server calls of the window's commands, run away from the user-interface thread.
class IBackgroundCalls {
public:
    virtual ~IBackgroundCalls() = default;
    // AutoLogin with `mode`; `done` gets the address it returned (empty when it failed) on the
    // user-interface thread.
    virtual void AutoLogin(int mode, std::function<void(const std::string& url)> done) = 0;
    // The competition rule request (GetActiveRule) for the pedometer `deviceSerial`; only logged.
    virtual void RequestActiveRule(const std::string& deviceSerial) = 0;
};

class CMainWindowCommands {
public:
    CMainWindowCommands(CPodrixControl& control, IBackgroundCalls& calls);

    // Button 1000: with a pedometer known, its logged-in home page; otherwise the home page.
    void OnHomePageButton();
    // Button 1004: without a pedometer, the logged-in help page; with one, the help page.
    void OnHelpButton();
    // Button 1005 before the settings hub opens: log, and the rule request after a good upload
    // of a QS541, QS542 or QS543.
    void OnBnClickedSetting();
    // The tray's click and command 32772, before the window shows: the data folder is prepared
    // and files of earlier days are removed.
    void OnShowMainWindow();
    // Command 32777: the service's home page in the default browser.
    void OnShowHomePage();

private:
    CPodrixControl& m_control;
    IBackgroundCalls& m_calls;
};

}  // namespace podrix
