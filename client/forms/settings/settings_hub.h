// CPodrixSettingForm: the settings hub without widgets. Four buttons open the pedometer settings
// (the form with or without morning/evening targets, by model), the account change, the time
// form and the network form; the three device buttons work only after a good cycle with a
// pedometer that is bound already. Opening it refreshes the stride, goal and weight the program
// holds from the temp init file, so the forms start from what either program wrote last.
//
// Thread safety: user-interface thread only.
#pragma once

#include <string>

#include "client/control/podrix_control.h"
#include "client/forms/settings/settings_services.h"

namespace podrix {

// Control numbers of the hub's buttons.
inline constexpr int kIdHubTimeButton = 1024;
inline constexpr int kIdHubKivButton = 1022;
inline constexpr int kIdHubAccountButton = 1023;
inline constexpr int kIdHubNetworkButton = 1025;

// The forms the hub opens.
class ISettingsHubView : public ISettingsFormView {
public:
    // `newModel`: the form with morning/evening targets (CPodrixKivSetting).
    virtual void OpenPersonalSettings(bool newModel) = 0;
    virtual void OpenBindMessageForm() = 0;
    // False when the form could not be opened.
    virtual bool OpenTimeSetForm() = 0;
    virtual void OpenNetworkForm() = 0;
};

class CPodrixSettingForm {
public:
    struct ButtonText {
        int id;
        const char* text;         // the button
        const char* explanation;  // the line beside it
        int toolTip;              // string number, 0 for none
    };
    // The four buttons in the order they are laid out.
    static const ButtonText kButtons[4];
    static constexpr char kTitle[] = "设置";

    CPodrixSettingForm(ISettingsHubView& view, CPodrixControl& control);

    // Enables the device buttons (or not) and refreshes the values from the temp init file.
    void OnInitDialog();
    // Whether the three device buttons are enabled (they are drawn grey otherwise).
    bool DeviceButtonsEnabled() const { return m_deviceButtonsEnabled; }

    void OnKivSetting();     // "计步器设置"
    void OnAccountChange();  // "更换帐号"
    void OnTimeSet();        // "时间设置"
    void OnNetworkSet();     // "网络设置"

private:
    // The pedometer port is known; otherwise string 163 and the hub closes.
    bool PortKnown();
    void RefreshFromTempInitFile();

    ISettingsHubView& m_view;
    CPodrixControl& m_control;
    bool m_deviceButtonsEnabled = true;
};

}  // namespace podrix
