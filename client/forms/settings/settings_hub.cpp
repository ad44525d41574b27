/*
 * Drives the settings hub. OnInitDialog decides once whether the three device buttons respond and
 * reloads stride, goal and weight from the temp init file. Each button handler checks that flag
 * and the known port before it asks the view to open its form. Exceptions thrown while opening the
 * hub or the pedometer form are logged, not passed on.
 */
#include "client/forms/settings/settings_hub.h"

#include <exception>

#include "client/globals.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "store/data_folder.h"
#include "store/side_files.h"

namespace podrix {

const CPodrixSettingForm::ButtonText CPodrixSettingForm::kButtons[4] = {
    {kIdHubTimeButton, "时间设置", "校准时间、更改时区", 0},
    {kIdHubKivButton, "计步器设置", "更改目标、体重、步幅", 216},
    {kIdHubAccountButton, "更换帐号", "重新设定Podrix网帐号", 217},
    {kIdHubNetworkButton, "网络设置", "设置代理服务器", 219},
};

CPodrixSettingForm::CPodrixSettingForm(ISettingsHubView& view, CPodrixControl& control)
    : m_view(view), m_control(control) {}

void CPodrixSettingForm::OnInitDialog() {
    try {
        // No reading in progress, the server reached, the upload done, the device bound.
        const bool ready = m_control.m_Ready != 0 && m_control.m_ServerOK != 0 &&
                           m_control.m_UploadSuccess != 0 && m_control.m_NewDevice == 0;
        // The handlers read only this copy, not the control state; before OnInitDialog runs it
        // keeps its default of true.
        m_deviceButtonsEnabled = ready;
        if (!g_PortName.empty()) RefreshFromTempInitFile();
    } catch (const std::exception& e) {
        LogMajor("%s", e.what());
    }
    // Runs even after an exception, so the view shows whatever state was reached.
    m_view.Refresh();
}

void CPodrixSettingForm::RefreshFromTempInitFile() {
    std::optional<std::string> dataDir = CurrentDataDir();
    if (!dataDir) return;
    std::optional<TempInitInfo> init = ReadTempInitInfo(*dataDir);
    if (!init) return;
    m_control.m_UserStride = init->m_Stride;
    // Goal and weight are held as text in the control object; stride is copied as it is.
    m_control.m_UserGoal = std::to_string(init->m_Goal);
    m_control.m_UserWeight = std::to_string(init->m_Weight);
}

bool CPodrixSettingForm::PortKnown() {
    if (!g_PortName.empty()) return true;
    // A missing port shows string 163 and closes the whole hub, not just this action.
    m_view.ShowMessageBox(163, 2);
    m_view.CloseForm();
    return false;
}

void CPodrixSettingForm::OnKivSetting() {
    if (!m_deviceButtonsEnabled) return;
    try {
        if (!PortKnown()) return;
        int typeCode = kUnknownModelType;
        // A failed lookup resets the code, so nothing FindInputFile left behind decides which form
        // opens.
        if (!m_control.FindInputFile(typeCode)) typeCode = kUnknownModelType;
        m_view.OpenPersonalSettings(ModelHas(typeCode, ModelFeature::kMorningEvening));
    } catch (const std::exception& e) {
        LogInfo("%s", e.what());
    }
}

void CPodrixSettingForm::OnAccountChange() {
    if (!m_deviceButtonsEnabled) return;
    if (!PortKnown()) return;
    m_view.OpenBindMessageForm();
}

void CPodrixSettingForm::OnTimeSet() {
    if (!m_deviceButtonsEnabled) return;
    if (!PortKnown()) return;
    if (!m_view.OpenTimeSetForm()) m_view.ShowSystemBox("打开对话框失败");
}

void CPodrixSettingForm::OnNetworkSet() {
    // The network form is not gated by the ready flag or the port.
    m_view.OpenNetworkForm();
}

}  // namespace podrix
