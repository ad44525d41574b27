#include "client/forms/settings/network_settings.h"

#include <exception>

#include "client/globals.h"
#include "foundation/codepage.h"
#include "foundation/logging.h"
#include "foundation/program_messages.h"
#include "store/side_files.h"

namespace podrix {

CPodrixNetworkForm::CPodrixNetworkForm(ISettingsFormView& view, CPodrixControl& control,
                                       Hooks hooks)
    : m_view(view), m_control(control), m_hooks(std::move(hooks)) {}

void CPodrixNetworkForm::OnInitDialog() {
    m_useProxy = !g_AppDataDir.empty() && ReadProxySettings(g_AppDataDir).m_UseProxy;
    m_userName.clear();
    m_password.clear();
    m_view.Refresh();
}

void CPodrixNetworkForm::OnOk() {
    try {
        const int state = m_useProxy ? 1 : 0;
        const std::string path =
            g_AppDataDir.empty() ? std::string() : g_AppDataDir + "/" + kProxyFileName;
        if (path.empty()) {
            LogMajor("No application folder; '%s' not written", kProxyFileName);
        } else {
            WriteProxyFile(path, std::to_string(state), Utf8ToWide(m_userName),
                           Utf8ToWide(m_password));
        }
        // The password leaves the form's memory as soon as it is stored.
        m_password.assign(m_password.size(), '\0');
        m_password.clear();
        if (m_hooks.reloadProxy) m_hooks.reloadProxy();
        LogMajor("network set id [%d]", state);
        if (m_hooks.postToReader) {
            LogInfo("POST WM_PEDQS530REPEATREAD.");
            if (m_hooks.postToReader(WM_PEDQS530REPEATREAD)) m_control.m_Ready = 0;
        }
        m_result = kNetworkFormResult;
        m_view.CloseForm();
    } catch (const std::exception& e) {
        LogMajor("networkset try catch [%s]", e.what());
    }
}

}  // namespace podrix
