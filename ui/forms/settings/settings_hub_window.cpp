/*
 * Builds the settings hub's Qt window and forwards its buttons to the widget-free
 * CPodrixSettingForm logic. Four buttons are laid out from the logic's kButtons table, each with
 * an explanation label beside it. The logic calls back through the view methods here to grey the
 * device buttons, open the personal, time and network forms modally, or hand the rebind warning to
 * the context's hook. OnInitDialog runs last so that anything it does through the view finds every
 * button in place.
 */
#include "ui/forms/settings/settings_hub_window.h"

#include <QLabel>

#include "foundation/logging.h"
#include "net/wire/messages.h"
#include "ui/forms/settings/network_settings_window.h"
#include "ui/forms/settings/personal_settings_window.h"
#include "ui/forms/settings/time_settings_window.h"

namespace podrix::ui {

CPodrixSettingFormWindow::CPodrixSettingFormWindow(SettingsContext context, QWidget* parent)
    : CSettingsDialog(175, QStringLiteral("设置"), parent),
      m_context(std::move(context)),
      m_logic(*this, *m_context.control) {
    setFixedSize(450, 302);
    AddLabel(QString::fromUtf8(CPodrixSettingForm::kTitle), QRect(30, 18, 200, 30), 15.5, true);
    for (int i = 0; i < 4; ++i) {
        const auto& b = CPodrixSettingForm::kButtons[i];
        // Rows are 54 pixels apart from 70, so the buttons sit at y 70, 124, 178 and 232, each 34
        // high.
        const int y = 70 + i * 54;
        m_buttons[i] = new CSettingsButton(QString::fromUtf8(b.text), this);
        m_buttons[i]->setGeometry(40, y, 120, 34);
        // A toolTip of 0 means the button gets none; any other value is a message id resolved
        // through MessageUtf8.
        if (b.toolTip != 0)
            m_buttons[i]->setToolTip(QString::fromStdString(MessageUtf8(b.toolTip)));
        AddLabel(QString::fromUtf8(b.explanation), QRect(180, y, 240, 34), 10.5)
            ->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    connect(Button(kIdHubTimeButton), &QPushButton::clicked, this, [this] { m_logic.OnTimeSet(); });
    connect(Button(kIdHubKivButton), &QPushButton::clicked, this,
            [this] { m_logic.OnKivSetting(); });
    connect(Button(kIdHubAccountButton), &QPushButton::clicked, this,
            [this] { m_logic.OnAccountChange(); });
    connect(Button(kIdHubNetworkButton), &QPushButton::clicked, this,
            [this] { m_logic.OnNetworkSet(); });
    m_logic.OnInitDialog();
}

int CPodrixSettingFormWindow::Run() {
    return RunForm(*this);
}

// The index of an entry in kButtons is also its index in m_buttons, so this returns null only for
// an id missing from the table; Refresh dereferences the result unchecked.
CSettingsButton* CPodrixSettingFormWindow::Button(int id) const {
    for (int i = 0; i < 4; ++i) {
        if (CPodrixSettingForm::kButtons[i].id == id) return m_buttons[i];
    }
    return nullptr;
}

void CPodrixSettingFormWindow::Refresh() {
    // The network button is left out, so it stays usable whatever the logic reports, and SetGrey
    // is always the opposite of setEnabled.
    const bool enabled = m_logic.DeviceButtonsEnabled();
    for (int id : {kIdHubTimeButton, kIdHubKivButton, kIdHubAccountButton}) {
        Button(id)->setEnabled(enabled);
        Button(id)->SetGrey(!enabled);
    }
}

void CPodrixSettingFormWindow::OpenPersonalSettings(bool newModel) {
    CPodrixControl& control = *m_context.control;
    // The stride is held as a number and turned into text here (70 gives "70"); the goal and
    // weight pass through as they are.
    CPersonalSettings::Initial initial{std::to_string(control.m_UserStride), control.m_UserGoal,
                                       control.m_UserWeight};
    // The form is local, so it is destroyed once its modal run returns.
    CPodrixKivSettingWindow form(m_context, newModel, initial, this);
    form.Run();
}

void CPodrixSettingFormWindow::OpenBindMessageForm() {
    // Without a hook only a log line is written and no form opens.
    if (m_context.openBindMessageForm) {
        m_context.openBindMessageForm(this);
        return;
    }
    LogInfo("The rebind warning is not part of this program yet");
}

bool CPodrixSettingFormWindow::OpenTimeSetForm() {
    // The time form is parented on the main dialog whenever the context has one, and on the hub
    // otherwise.
    CDlgTimeSetWindow form(m_context,
                           m_context.mainDialog != nullptr ? m_context.mainDialog : this);
    form.Run();
    return true;
}

void CPodrixSettingFormWindow::OpenNetworkForm() {
    CPodrixNetworkFormWindow form(m_context, this);
    form.Run();
}

}  // namespace podrix::ui
