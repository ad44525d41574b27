/*
 * Builds the network settings window over CPodrixNetworkForm and keeps it in step with that logic
 * object. The constructor lays out the "是"/"否" radio buttons, the user name and password edits, a
 * note label and the OK button, and wires each to the logic. The logic calls back through
 * ISettingsFormView: Refresh copies its state into the widgets and CloseForm ends the dialog with
 * its result. The password edit is cleared after each hand-over and on every refresh, so it never
 * shows a stored password.
 */
#include "ui/forms/settings/network_settings_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace podrix::ui {

CPodrixNetworkFormWindow::CPodrixNetworkFormWindow(const SettingsContext& context, QWidget* parent)
    : CSettingsDialog(164, QStringLiteral("网络设置"), parent),
      m_logic(*this, *context.control, {context.postToReader, context.reloadProxy, {}}) {
    setFixedSize(360, 300);
    // Title and rule inside the background's panel, the rule short of its picture.
    AddLabel(QString::fromUtf8(CPodrixNetworkForm::kTitle), QRect(28, 26, 270, 30), 15.5, true);
    SetTitleRule(60, 296);
    m_yes = new QRadioButton(QStringLiteral("是"), this);
    m_no = new QRadioButton(QStringLiteral("否"), this);
    for (QRadioButton* r : {m_yes, m_no}) {
        r->setFont(FormFont(10.5));
        r->setAttribute(Qt::WA_TranslucentBackground);
    }
    m_yes->setGeometry(60, 70, 80, 26);
    m_no->setGeometry(160, 70, 80, 26);
    AddLabel(QStringLiteral("用户名："), QRect(40, 108, 80, 28), 10.5)
        ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    AddLabel(QStringLiteral("密码："), QRect(40, 146, 80, 28), 10.5)
        ->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_user = new QLineEdit(this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    for (QLineEdit* e : {m_user, m_password}) e->setFont(FormFont(10.5));
    m_user->setGeometry(126, 108, 180, 28);
    m_password->setGeometry(126, 146, 180, 28);
    m_note = AddLabel(QString(), QRect(24, 178, 312, 42), 9);
    m_note->setWordWrap(true);
    // Only "是" is connected: the two buttons share a parent and are auto-exclusive, so checking
    // "否" unchecks "是" and fires toggled(false) here too.
    connect(m_yes, &QRadioButton::toggled, this, [this](bool on) {
        m_logic.SetUseProxy(on);
        m_note->setText(QString::fromStdString(m_logic.ProxyNote()));
    });
    m_ok = new CSettingsButton(QStringLiteral("确定"), this);
    m_ok->setGeometry(120, 226, 120, 34);
    // Every widget value is pushed into the logic before OnOk, so it acts on what is shown now.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_logic.SetUseProxy(m_yes->isChecked());
        m_logic.SetUserName(m_user->text().toStdString());
        m_logic.SetPassword(m_password->text().toStdString());
        m_password->clear();
        m_logic.OnOk();
    });
    // Runs last because it may call Refresh, which needs every widget built.
    m_logic.OnInitDialog();
}

int CPodrixNetworkFormWindow::Run() {
    return RunForm(*this);
}

void CPodrixNetworkFormWindow::Refresh() {
    // Checking "是" here fires toggled, which hands the same value back to the logic and resets the
    // note.
    m_yes->setChecked(m_logic.UseProxy());
    m_no->setChecked(!m_logic.UseProxy());
    m_user->setText(QString::fromStdString(m_logic.UserName()));
    m_password->clear();
    m_password->setPlaceholderText(
        m_logic.HasStoredPassword() ? QStringLiteral("已保存，不修改请留空") : QString());
    m_note->setText(QString::fromStdString(m_logic.ProxyNote()));
}

void CPodrixNetworkFormWindow::CloseForm() {
    // The logic's result becomes the value that Run returns.
    done(m_logic.Result());
}

}  // namespace podrix::ui
