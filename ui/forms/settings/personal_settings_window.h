// CPodrixKivSettingWindow: "计步器设置" as a Qt form over CPodrixOldKivSetting (older models) or
// CPodrixKivSetting (the newer models, with the morning/evening targets and the rule list).
#pragma once

#include <memory>

#include "client/forms/settings/personal_settings.h"
#include "ui/forms/settings/off_thread.h"
#include "ui/forms/settings/settings_form_base.h"

class QComboBox;
class QLineEdit;

namespace podrix::ui {

class CPodrixKivSettingWindow : public CSettingsDialog, public ISettingsFormView {
    Q_OBJECT
public:
    CPodrixKivSettingWindow(const SettingsContext& context, bool newModel,
                            CPersonalSettings::Initial initial, QWidget* parent);

    int Run();
    bool NewModel() const { return m_new != nullptr; }
    CPersonalSettings& Logic() { return *m_logic; }
    QLineEdit* Edit(PersonalField field) const;
    QComboBox* Combo(int id) const;
    QLineEdit* TargetEdit(bool morning) const {
        return morning ? m_morningTarget : m_eveningTarget;
    }
    CSettingsButton* SaveButton() const { return m_save; }
    CSettingsButton* CancelButton() const { return m_cancel; }

    // ISettingsFormView
    void ShowMessageBox(int stringId, int kind) override { BoxMid(stringId, kind); }
    void ShowSmallBox(int stringId) override { BoxSmall(stringId); }
    void ShowMessageText(const std::string& text, int kind) override { BoxMidText(text, kind); }
    void ShowSystemBox(const std::string& text) override { BoxSystem(text); }
    bool AskOkCancel(const std::string& caption, const std::string& text) override {
        return BoxAsk(caption, text);
    }
    void CloseForm() override { done(0); }
    void Refresh() override;
    void FocusControl(int controlId) override;
    void RunLongStep(const std::function<void()>& step) override { RunOffWindowThread(step); }
    // A save runs: the buttons take no press and the close box waits for its end.
    bool Busy() const { return m_busy; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildTargets(int top);
    void FillCombo(QComboBox* combo, const HourList& list);

    void Save();

    // The pedometer and the server as the form reaches them: off the window's thread.
    COffThreadDevice m_device;
    COffThreadServer m_server;
    std::unique_ptr<CPersonalSettings> m_logic;
    CPodrixKivSetting* m_new = nullptr;
    QLineEdit* m_edits[3] = {nullptr, nullptr, nullptr};  // goal, weight, stride
    QComboBox* m_rules = nullptr;
    QComboBox* m_hours[4] = {nullptr, nullptr, nullptr, nullptr};
    QLineEdit* m_morningTarget = nullptr;
    QLineEdit* m_eveningTarget = nullptr;
    CSettingsButton* m_save = nullptr;
    CSettingsButton* m_cancel = nullptr;
    bool m_closing = false;
    bool m_busy = false;
};

}  // namespace podrix::ui
