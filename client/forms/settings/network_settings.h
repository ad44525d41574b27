// CPodrixNetworkForm without widgets: whether server traffic goes through the desktop's HTTP
// proxy, with a user name and password for it. "确定" writes proxy.dat (the password stored
// protected), makes the messaging object use the new choice and asks the reader program to read
// the pedometer again with it. The stored user name is shown and the stored password kept (never
// shown) unless the user types new ones. With the proxy on, the form says which proxy address
// the desktop gives and where it comes from, or that it gives none and calls go direct.
//
// Thread safety: user-interface thread only.
#pragma once

#include <functional>
#include <string>

#include "client/control/podrix_control.h"
#include "client/forms/settings/settings_services.h"
#include "platform/system_proxy.h"

namespace podrix {

inline constexpr int kNetworkFormResult = 166;

class CPodrixNetworkForm {
public:
    static constexpr char kTitle[] = "是否使用代理服务器";

    struct Hooks {
        // Posts a message to the reader program's window; false when it has none.
        std::function<bool(int message)> postToReader;
        // The messaging object takes the proxy choice from proxy.dat again.
        std::function<void()> reloadProxy;
        // The desktop's proxy setting; platform::QuerySystemProxy when not set.
        std::function<platform::SystemProxy()> systemProxy;
    };

    CPodrixNetworkForm(ISettingsFormView& view, CPodrixControl& control, Hooks hooks);

    void OnInitDialog();
    void SetUseProxy(bool use) { m_useProxy = use; }
    void SetUserName(const std::string& utf8) { m_userName = utf8; }
    // An empty password keeps the stored one while the user name stays the stored one.
    void SetPassword(const std::string& utf8) { m_password = utf8; }
    void OnOk();

    bool UseProxy() const { return m_useProxy; }
    // Whether a password is stored (shown as a hint, never as text).
    bool HasStoredPassword() const { return !m_storedPassword.empty(); }
    // With the proxy chosen: the proxy address in use and where it comes from, or that there is
    // none; empty with the proxy off (UTF-8).
    std::string ProxyNote() const;
    const std::string& UserName() const { return m_userName; }
    const std::string& Password() const { return m_password; }
    int Result() const { return m_result; }

private:
    ISettingsFormView& m_view;
    CPodrixControl& m_control;
    Hooks m_hooks;
    bool m_useProxy = false;
    std::string m_userName;
    std::string m_password;
    std::string m_storedUserName;  // UTF-8, as read when the form opened
    std::string m_storedPassword;  // UTF-8, kept only to be written back
    int m_result = 0;
};

}  // namespace podrix
