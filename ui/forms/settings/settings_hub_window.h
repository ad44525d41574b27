// CPodrixSettingFormWindow: the settings hub "设置" as a Qt form over the widget-free
// CPodrixSettingForm. It opens the personal settings, the time form and the network form
// itself; the rebind warning through SettingsContext::openBindMessageForm.
#pragma once

#include "client/forms/settings/settings_hub.h"
#include "ui/forms/settings/settings_form_base.h"

namespace podrix::ui {

class CPodrixSettingFormWindow : public CSettingsDialog, public ISettingsHubView {
    Q_OBJECT
public:
    CPodrixSettingFormWindow(SettingsContext context, QWidget* parent);

    // Initialises the logic and runs the hub modally.
    int Run();
    CPodrixSettingForm& Logic() { return m_logic; }
    CSettingsButton* Button(int id) const;

    // ISettingsHubView
    void ShowMessageBox(int stringId, int kind) override { BoxMid(stringId, kind); }
    void ShowSmallBox(int stringId) override { BoxSmall(stringId); }
    void ShowMessageText(const std::string& text, int kind) override { BoxMidText(text, kind); }
    void ShowSystemBox(const std::string& text) override { BoxSystem(text); }
    bool AskOkCancel(const std::string& caption, const std::string& text) override {
        return BoxAsk(caption, text);
    }
    void CloseForm() override { done(0); }
    void Refresh() override;
    void OpenPersonalSettings(bool newModel) override;
    void OpenBindMessageForm() override;
    bool OpenTimeSetForm() override;
    void OpenNetworkForm() override;

private:
    SettingsContext m_context;
    CPodrixSettingForm m_logic;
    CSettingsButton* m_buttons[4] = {nullptr, nullptr, nullptr, nullptr};
};

}  // namespace podrix::ui
