// CPodrixMainWindow: the main window "Podrix网数据上传工具" as a Qt dialog, one view of the
// widget-free main dialog (IMainView). It shows the background, the animated picture, the four
// image buttons (home page, settings, upload, help) and the three status panes, and runs the
// message boxes. Closing or minimising hides it in the notification area; where the desktop has
// no notification area minimising only minimises, and the close box asks whether to quit or keep
// running minimised (close_question.h), so it never disappears without a way back. Ctrl+Q quits.
//
// Every call comes from the user-interface thread.
#pragma once

#include <QDialog>
#include <QImage>
#include <functional>
#include <memory>
#include <string>

#include "client/main_commands.h"
#include "client/main_view.h"

class QLabel;
class QMenu;
class QAction;
class QAbstractButton;

namespace podrix::ui {
class CGdipButton;
class CPictureEx;
class CSimpleTray;
class IDesktopNotifier;
class ITickTimer;
}  // namespace podrix::ui

namespace podrix {

// Control numbers of the window's buttons and picture.
inline constexpr int kIdHomePageButton = 1000;
inline constexpr int kIdUploadButton = 1003;
inline constexpr int kIdHelpButton = 1004;
inline constexpr int kIdSettingsButton = 1005;
inline constexpr int kIdPicture = 1021;

inline constexpr char kTrayToolTip[] = "Podrix网客户端";

class CPodrixMainWindow : public QDialog, public IMainView {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void()> upload;        // button 1003
        std::function<void()> exitProgram;   // tray command 32776
        std::function<void(int)> endDialog;  // the main dialog ends itself
        std::function<void(bool, const std::string&)> cycleFinished;
        std::function<void(const std::string&)> stateLine;  // a state line after each change
        // The settings hub, modally over the window (button 1005, after its rule request).
        std::function<void(QWidget* parent)> openSettings;
        // The time-setting form, modally over the window; false when it could not be opened.
        std::function<bool(QWidget* parent)> openTimeSetForm;
        // Opens the account forms, the choice first (modally, over this window).
        std::function<void()> openAccountChoice;
        // Shows the history window "我的步数" (tray menu and the window's link).
        std::function<void()> openHistory;
    };

    // `commands` (not owned) carries out the buttons' and the tray's commands. `echo` (not
    // owned, may be null) is told everything shown, as lines for the console.
    CPodrixMainWindow(CMainWindowCommands& commands, Handlers handlers, IMainView* echo = nullptr,
                      QWidget* parent = nullptr);
    ~CPodrixMainWindow() override;

    // IMainView
    void ShowAnimation(int gifId) override;
    void ShowMessageBox(int stringId, int kind, const std::string& text) override;
    void ShowSmallBox(int stringId, const std::string& text) override;
    void ShowSystemBox(const std::string& text) override;
    void SetStatusText(int pane, const std::string& text) override;
    void BringForward() override;
    void OpenAccountChoice() override;
    bool AskOkCancel(const std::string& caption, const std::string& text) override;
    bool OpenTimeSetForm() override;
    void EnableUploadButton() override;
    void EndDialog(int result) override;
    void CycleFinished(bool uploaded, const std::string& outcome) override;
    void RetryScheduled(int attempt, int seconds) override;
    void RetriesStopped(const std::string& why) override;

    // Sets how the account forms open (they need the program's account host).
    void SetAccountChoiceOpener(std::function<void()> open) {
        m_handlers.openAccountChoice = std::move(open);
    }

    // Where a cycle's outcome goes while the window is not in front (not owned; null: nowhere).
    // The setting DESKTOP_NOTIFICATIONS=0 turns the notifications off.
    void SetNotifier(ui::IDesktopNotifier* notifier) { m_notifier = notifier; }
    // Whether the window is shown and not minimised.
    bool InFront() const;

    // The tray icon's left click and the tray menu's commands (32772, 32777, 32776).
    void OnTrayClicked();
    QMenu* TrayMenu() const { return m_trayMenu; }
    ui::CSimpleTray& Tray() { return *m_tray; }

    // Widgets by control number (1000, 1003, 1004, 1005) and the picture.
    ui::CGdipButton* Button(int id) const;
    ui::CPictureEx* Picture() const { return m_picture; }
    QAbstractButton* HistoryLink() const { return m_history; }
    QString StatusText(int pane) const;
    // The line of the tries after a network fault (empty while none runs).
    QString RetryLine() const;

    // One line describing what the window shows now.
    std::string StateLine() const;
    // The window as it looks now, as a PNG file; false when it could not be written.
    bool SaveScreenshot(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void reject() override;

private:
    void LayOut();
    void RenderBackground();
    void HideToTray();
    void OnSettingsButton();
    void ReportState();
    void ShowRetryLine();
    void EndRetryLine();

    CMainWindowCommands& m_commands;
    Handlers m_handlers;
    IMainView* m_echo;
    QImage m_background;
    ui::CPictureEx* m_picture = nullptr;
    ui::CGdipButton* m_home = nullptr;
    ui::CGdipButton* m_settings = nullptr;
    ui::CGdipButton* m_upload = nullptr;
    ui::CGdipButton* m_help = nullptr;
    QAbstractButton* m_history = nullptr;
    QWidget* m_statusBar = nullptr;
    QLabel* m_panes[3] = {nullptr, nullptr, nullptr};
    ui::CSimpleTray* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    std::string m_lastState;
    ui::IDesktopNotifier* m_notifier = nullptr;
    // The tries after a network fault: the next one's number and seconds left, counted down.
    QLabel* m_retryLine = nullptr;
    std::unique_ptr<ui::ITickTimer> m_retryTimer;
    int m_retryAttempt = 0;
    int m_retrySecondsLeft = 0;
};

}  // namespace podrix
