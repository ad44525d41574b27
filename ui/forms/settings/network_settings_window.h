// CPodrixNetworkFormWindow: "网络设置" as a Qt form over CPodrixNetworkForm: "是"/"否", the proxy
// user name and the password (hidden characters; the edits always start empty).
#pragma once

#include "client/forms/settings/network_settings.h"
#include "ui/forms/settings/settings_form_base.h"

class QLineEdit;
class QRadioButton;

namespace podrix::ui {

class CPodrixNetworkFormWindow : public CSettingsDialog, public ISettingsFormView {
    Q_OBJECT
public:
    CPodrixNetworkFormWindow(const SettingsContext& context, QWidget* parent);

    int Run();
    CPodrixNetworkForm& Logic() { return m_logic; }
    QRadioButton* Yes() const { return m_yes; }
    QRadioButton* No() const { return m_no; }
    QLineEdit* UserName() const { return m_user; }
    QLineEdit* Password() const { return m_password; }
    QLabel* ProxyNote() const { return m_note; }
    CSettingsButton* OkButton() const { return m_ok; }

    // ISettingsFormView
    void ShowMessageBox(int stringId, int kind) override { BoxMid(stringId, kind); }
    void ShowSmallBox(int stringId) override { BoxSmall(stringId); }
    void ShowMessageText(const std::string& text, int kind) override { BoxMidText(text, kind); }
    void ShowSystemBox(const std::string& text) override { BoxSystem(text); }
    bool AskOkCancel(const std::string& caption, const std::string& text) override {
        return BoxAsk(caption, text);
    }
    void CloseForm() override;
    void Refresh() override;

private:
    CPodrixNetworkForm m_logic;
    QRadioButton* m_yes = nullptr;
    QRadioButton* m_no = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_note = nullptr;  // which proxy address is used, with "是"
    CSettingsButton* m_ok = nullptr;
};

}  // namespace podrix::ui
