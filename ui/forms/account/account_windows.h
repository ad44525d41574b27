// The account forms' windows: the account choice "帐号选择", the registration "用户注册", the
// login "更换帐号", the rebind warning "换绑" and the data question "数据归属". Each lays out its
// controls (positions counted from the window's top, less the caption height), draws its
// background, texts and buttons, and forwards events to the widget-free form of
// client/forms/account. Enter and Escape do nothing; the close box acts as the form's button 2.
//
// Every call comes from the user-interface thread.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/forms/account/account_forms.h"
#include "client/forms/account/bind_form.h"
#include "client/forms/account/registration_form.h"
#include "ui/widgets/form_dialog.h"
#include "ui/widgets/message_boxes.h"

class QLabel;
class QLineEdit;
class QRadioButton;

namespace podrix {
class CPodrixControl;
}

namespace podrix::ui {

// The entry points. Each opens its form modally over `parent` and then every form it hands
// over to, until one hands over to none.
// The settings hub's "更换帐号": the rebind warning first.
void OpenRebindWarning(QWidget* parent, IAccountHost& host, CPodrixControl& control);
// A pedometer that belongs to nobody: the account choice first.
void OpenAccountChoice(QWidget* parent, IAccountHost& host, CPodrixControl& control);

// Runs `body` on a thread while the event loop keeps running (without user input); returns its
// result once the thread has ended. The host's worker of the window.
int RunWorkerWithEvents(std::function<int()> body);

// Closes every visible top-level window captioned "设置".
void CloseSettingsWindows();

// How the forms make their one-second timers; tests install one they tick by hand. An empty
// function restores the Qt timer.
void SetFormTimerFactory(std::function<std::unique_ptr<ITickTimer>()> factory);

// A push button drawn by the form: a 3-D frame in RGB(100, 100, 255) around a filled face,
// sunken while pressed, the caption centred on one line.
class CFormButton : public QAbstractButton {
    Q_OBJECT
public:
    CFormButton(const QString& text, QColor face, QColor textColor, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_face;
    QColor m_textColor;
};

// The common frame of the forms: caption, icon, size, background, texts, buttons and edits.
class CAccountDialog : public CFormDialog {
    Q_OBJECT
public:
    // `windowSize` includes the caption, as the positions do.
    CAccountDialog(const QString& caption, QSize windowSize, int bitmapId, QWidget* parent);

    // The widget with control number `id` (tests, screenshots).
    QWidget* Control(int id) const;
    // Whether every text of the form fits its place on one line or in its box; `badId` gets the
    // first control whose text does not.
    bool TextsFit(int* badId = nullptr) const;
    // The parent boxes belong to: the form while it is shown, else its parent.
    QWidget* BoxParent();
    // The close box: what the form's button 2 does.
    void reject() override;

protected:
    QLabel* AddText(int id, const QString& text, int x, int y, int w, int h, bool title = false);
    CFormButton* AddButton(int id, const QString& text, int x, int y, int w, int h,
                           QColor face = QColor(89, 160, 234), QColor textColor = Qt::white);
    QLineEdit* AddEdit(int id, int x, int y, int w, int h);
    void ShowBoxNow(int stringId, int kind, const std::string& text);
    void ShowSmallBoxNow(const std::string& text);
    void ShowSystemBoxNow(const std::string& text);

    // What the close box does (button 2 of the form); default: end with 0.
    virtual void OnCloseBox();

    int Top(int y) const { return y - m_caption; }
    int m_caption = 0;
    bool m_ending = false;

private:
    std::map<int, QWidget*> m_controls;
};

// Account choice, template 165.
class CPodrixSelectForm : public CAccountDialog {
    Q_OBJECT
public:
    explicit CPodrixSelectForm(QWidget* parent);
    AccountForm Next() const { return m_next; }
    void Choose(bool useExisting);  // tests: selects a radio button

protected:
    void OnCloseBox() override;

private:
    QRadioButton* m_new = nullptr;
    QRadioButton* m_existing = nullptr;
    AccountForm m_next = AccountForm::kNone;
};

// Rebind warning, template 163.
class CPodrixBindMessageForm : public CAccountDialog {
    Q_OBJECT
public:
    explicit CPodrixBindMessageForm(QWidget* parent);
    AccountForm Next() const { return m_next; }

protected:
    void OnCloseBox() override;

private:
    AccountForm m_next = AccountForm::kNone;
};

// Data question, template 205: result 1 (button 1052), 2 (1053), 3 cancelled.
class CPodrixDataSelectForm : public CAccountDialog {
    Q_OBJECT
public:
    CPodrixDataSelectForm(const QString& text, int kind, int mode, QWidget* parent);
    // Runs it modally (ModalBoxes::SetNextAnswer answers it in tests).
    int Run();

protected:
    void OnCloseBox() override;
};

// Registration, template 147.
class CPodrixRegFromWindow : public CAccountDialog, public IRegistrationView {
    Q_OBJECT
public:
    CPodrixRegFromWindow(QWidget* parent, IAccountHost& host, CPodrixControl& control);
    ~CPodrixRegFromWindow() override;
    AccountForm Next() const { return m_next; }
    CPodrixRegFrom& Form() { return m_form; }

    // IRegistrationView
    void ShowBox(int stringId, int kind, const std::string& text) override;
    void ShowSmallBox(int stringId, const std::string& text) override;
    void ShowSystemBox(const std::string& text) override;
    std::string UserName() override;
    void SetUserName(const std::string& text) override;
    std::string Mobile() override;
    std::string Code() override;
    void SetSendButton(const std::string& caption, bool enabled) override;
    void EnableUserName(bool enabled) override;
    void EnableBack(bool enabled) override;
    void StartTimer(int id, int periodMs) override;
    void StopTimer(int id) override;
    void EndForm(int result) override;

protected:
    void OnCloseBox() override;

private:
    CPodrixRegFrom m_form;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_mobile = nullptr;
    QLineEdit* m_code = nullptr;
    CFormButton* m_send = nullptr;
    CFormButton* m_back = nullptr;
    std::map<int, std::unique_ptr<ITickTimer>> m_timers;
    AccountForm m_next = AccountForm::kNone;
};

// Login, template 148.
class CPodrixBindFormWindow : public CAccountDialog, public IBindView {
    Q_OBJECT
public:
    CPodrixBindFormWindow(QWidget* parent, IAccountHost& host, CPodrixControl& control);
    AccountForm Next() const { return m_next; }
    CPodrixBindForm& Form() { return m_form; }

    void ShowBox(int stringId, int kind, const std::string& text) override;
    void ShowSmallBox(int stringId, const std::string& text) override;
    void ShowSystemBox(const std::string& text) override;
    std::string UserName() override;
    std::string Password() override;
    int AskDataQuestion(const std::string& text, int kind, int mode) override;
    void ShowTip(int stringId, int kind, const std::string& text) override;
    void EndForm(int result) override;

protected:
    void OnCloseBox() override;

private:
    CPodrixBindForm m_form;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_password = nullptr;
    AccountForm m_next = AccountForm::kNone;
};

// The forms opened one after the other over one parent.
class QtAccountFormOpener : public IAccountFormOpener {
public:
    QtAccountFormOpener(QWidget* parent, IAccountHost& host, CPodrixControl& control);
    AccountForm OpenChoice() override;
    AccountForm OpenRegistration() override;
    AccountForm OpenLogin() override;
    AccountForm OpenWarning() override;

private:
    QWidget* m_parent;
    IAccountHost& m_host;
    CPodrixControl& m_control;
};

}  // namespace podrix::ui
