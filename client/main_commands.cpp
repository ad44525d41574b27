/*
 * Turns the main window's buttons and tray commands into calls on the control object. AutoLogin
 * and the rule request go through the background calls, and whether g_PortName is empty decides
 * between the logged-in page and the plain one.
 */
#include "client/main_commands.h"

#include "client/globals.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"

namespace podrix {
namespace {

// The models whose competition rule the settings forms show.
bool HasMorningEveningRule(int model) {
    return ModelHas(model, ModelFeature::kMorningEvening);
}

}  // namespace

CMainWindowCommands::CMainWindowCommands(CPodrixControl& control, IBackgroundCalls& calls)
    : m_control(control), m_calls(calls) {}

void CMainWindowCommands::OnHomePageButton() {
    if (g_PortName.empty()) {
        m_control.OpenWebPage(true, std::string());
        return;
    }
    m_calls.AutoLogin(kLoginHomePage,
                      [this](const std::string& url) { m_control.OpenWebPage(true, url); });
}

void CMainWindowCommands::OnHelpButton() {
    if (g_PortName.empty()) {
        m_calls.AutoLogin(kLoginHelpPage,
                          [this](const std::string& url) { m_control.OpenWebPage(true, url); });
        return;
    }
    m_control.OpenWebPage(true, kHelpUrl.Value());
}

void CMainWindowCommands::OnBnClickedSetting() {
    LogMajor("@OnBnClickedSetting");
    // The rule request goes out only when m_UploadSuccess is nonzero and the model held in
    // g_KivType has the morning-evening feature.
    if (m_control.m_UploadSuccess != 0 && HasMorningEveningRule(g_KivType)) {
        m_calls.RequestActiveRule(m_control.m_LastDeviceSerial);
    }
}

void CMainWindowCommands::OnShowMainWindow() {
    m_control.ClearOldDataFiles();
}

void CMainWindowCommands::OnShowHomePage() {
    m_control.OpenWebPage(true, std::string());
}

}  // namespace podrix
