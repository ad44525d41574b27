/*
 * Backs the proxy form: OnInitDialog loads the proxy choice and the stored login from the
 * application folder, and the setters record the user's edits. OnOk writes them to the proxy file,
 * reloads the proxy setting through a hook, asks the reader program to read again and closes the
 * form. ProxyNote and OnOk both ask the systemProxy hook, or QuerySystemProxy when there is none,
 * what the desktop provides. Wipe zeroes each password as soon as it is no longer needed.
 */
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

namespace {

void Wipe(std::string& secret) {
    // Overwrites every character with zero before emptying the string.
    secret.assign(secret.size(), '\0');
    secret.clear();
}

}  // namespace

void CPodrixNetworkForm::OnInitDialog() {
    // Without an application folder the proxy is shown as off.
    m_useProxy = !g_AppDataDir.empty() && ReadProxySettings(g_AppDataDir).m_UseProxy;
    // The login stays stored while the proxy is off, so switching it on again needs no retyping.
    ProxySettings stored = ReadProxyLogin(g_AppDataDir);
    m_storedUserName = CodePageToUtf8Lossy(stored.m_UserName);
    // The previous stored password is zeroed before it is replaced, and the typed one is cleared,
    // so the form opens with an empty password edit.
    Wipe(m_storedPassword);
    m_storedPassword = CodePageToUtf8Lossy(stored.m_Password);
    Wipe(stored.m_Password);
    m_userName = m_storedUserName;
    Wipe(m_password);
    m_view.Refresh();
}

std::string CPodrixNetworkForm::ProxyNote() const {
    if (!m_useProxy) return {};
    const platform::SystemProxy system =
        m_hooks.systemProxy ? m_hooks.systemProxy() : platform::QuerySystemProxy(false);
    if (!system.enabled || system.server.empty())
        return "系统未设置代理服务器（环境变量 http_proxy），将直接连接";
    return "代理服务器 " + system.server + "（来自环境变量 http_proxy）";
}

void CPodrixNetworkForm::OnOk() {
    try {
        // The choice is written as the text "1" or "0".
        const int state = m_useProxy ? 1 : 0;
        const std::string path =
            g_AppDataDir.empty() ? std::string() : g_AppDataDir + "/" + kProxyFileName;
        // Without a folder nothing is written, but the reload, the reader message and the close
        // still follow.
        if (path.empty()) {
            LogMajor("No application folder; '%s' not written", kProxyFileName);
        } else {
            // No password typed: the stored one stays, as long as it belongs to the same name.
            const bool keepPassword = m_password.empty() && m_userName == m_storedUserName;
            WriteProxyFile(path, std::to_string(state), Utf8ToWide(m_userName),
                           Utf8ToWide(keepPassword ? m_storedPassword : m_password));
        }
        if (m_useProxy) {
            const platform::SystemProxy system =
                m_hooks.systemProxy ? m_hooks.systemProxy() : platform::QuerySystemProxy(false);
            if (!system.enabled || system.server.empty()) {
                LogMajor("Proxy chosen, but the desktop sets none (http_proxy): calls go direct");
            } else {
                LogInfo("Proxy chosen: %s from http_proxy", system.server.c_str());
            }
        }
        // The password leaves the form's memory as soon as it is stored.
        Wipe(m_password);
        Wipe(m_storedPassword);
        if (m_hooks.reloadProxy) m_hooks.reloadProxy();
        LogMajor("network set id [%d]", state);
        if (m_hooks.postToReader) {
            LogInfo("POST WM_PEDQS530REPEATREAD.");
            // m_Ready is set to 0 only when the message was actually posted.
            if (m_hooks.postToReader(WM_PEDQS530REPEATREAD)) m_control.m_Ready = 0;
        }
        m_result = kNetworkFormResult;
        m_view.CloseForm();
    } catch (const std::exception& e) {
        LogMajor("networkset try catch [%s]", e.what());
    }
}

}  // namespace podrix
