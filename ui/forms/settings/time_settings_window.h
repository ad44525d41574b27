// CDlgTimeSetWindow: "时间设置" as a Qt form over CDlgTimeSet: the running clock, the continent and
// zone lists and "校  准". Its parent is the main dialog, also when the hub opens it.
#pragma once

#include <QTimer>

#include "client/forms/settings/time_settings.h"
#include "ui/forms/settings/off_thread.h"
#include "ui/forms/settings/settings_form_base.h"

class QComboBox;
class QLabel;

namespace podrix::ui {

class CDlgTimeSetWindow : public CSettingsDialog, public ISettingsFormView {
    Q_OBJECT
public:
    CDlgTimeSetWindow(const SettingsContext& context, QWidget* parent);
    ~CDlgTimeSetWindow() override;

    int Run();
    CDlgTimeSet& Logic() { return m_logic; }
    QComboBox* Continents() const { return m_continents; }
    QComboBox* Zones() const { return m_zones; }
    CSettingsButton* CalibrateButton() const { return m_calibrate; }
    CSettingsButton* CloseButton() const { return m_close; }
    QString ShownDate() const;
    QString ShownTime() const;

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
    void RunLongStep(const std::function<void()>& step) override { RunOffWindowThread(step); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The pedometer and the server as the form reaches them: off the window's thread.
    COffThreadDevice m_device;
    COffThreadServer m_server;
    CDlgTimeSet m_logic;
    QLabel* m_date = nullptr;
    QLabel* m_time = nullptr;
    QComboBox* m_continents = nullptr;
    QComboBox* m_zones = nullptr;
    CSettingsButton* m_calibrate = nullptr;
    CSettingsButton* m_close = nullptr;
    QTimer m_timer;
    bool m_closing = false;
    bool m_busy = false;
};

}  // namespace podrix::ui
