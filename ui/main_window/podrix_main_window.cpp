/*
 * Shows the program's fixed-size main window over a rendered background: an animation, four
 * picture buttons, a three-pane status bar, a retry countdown line and a link to the step history,
 * together with a tray icon and its menu. Most view methods first pass the call on to the optional
 * echo view and then update the widgets. User actions go to the commands object or to the optional
 * handlers, and each handler is checked before use. Closing and minimising hide the window to the
 * tray, or leave it minimised where there is no tray. After each visible change, a one-line state
 * summary goes to the stateLine handler when it differs from the last one sent.
 */
#include "ui/main_window/podrix_main_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "foundation/logging.h"
#include "foundation/settings.h"
#include "net/wire/messages.h"
#include "ui/main_window/close_question.h"
#include "ui/widgets/artwork.h"
#include "ui/widgets/desktop_notifier.h"
#include "ui/widgets/gdip_button.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/picture_ex.h"
#include "ui/widgets/simple_tray.h"
#include "ui/widgets/window_metrics.h"

namespace podrix {
namespace {

constexpr char kMainWindowCaption[] = "Podrix网数据上传工具";
constexpr char kDialogFailed[] = "打开对话框失败";
constexpr int kClientWidth = 592;
constexpr int kClientHeight = 369;
constexpr int kStatusBarHeight = 22;
// 0: no desktop notification of a cycle's outcome while the window is hidden.
constexpr Setting kDesktopNotifications{"DESKTOP_NOTIFICATIONS", "1"};
constexpr char kUploadedSummary[] = "计步器数据上传成功";
constexpr char kNotUploadedSummary[] = "计步器数据上传失败";

// Turns UTF-8 text from the program into a QString.
QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace

CPodrixMainWindow::CPodrixMainWindow(CMainWindowCommands& commands, Handlers handlers,
                                     IMainView* echo, QWidget* parent)
    : QDialog(parent), m_commands(commands), m_handlers(std::move(handlers)), m_echo(echo) {
    setWindowTitle(QString::fromUtf8(kMainWindowCaption));
    setWindowIcon(ui::AppIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setCursor(ui::ArtCursor(200));

    m_picture = new ui::CPictureEx(this);
    m_home = new ui::CGdipButton(this);
    m_settings = new ui::CGdipButton(this);
    m_upload = new ui::CGdipButton(this);
    m_help = new ui::CGdipButton(this);

    m_statusBar = new QWidget(this);
    m_statusBar->setAutoFillBackground(true);
    QPalette palette = m_statusBar->palette();
    palette.setColor(QPalette::Window, QColor(180, 180, 180));
    palette.setColor(QPalette::WindowText, Qt::black);
    m_statusBar->setPalette(palette);
    QFont statusFont = ui::BoxFont();
    statusFont.setPixelSize(12);
    // 392 + 50 + 150 = 592, so the three panes together span the status bar's full width.
    const int paneWidths[3] = {kClientWidth - 200, 50, 150};
    int x = 0;
    for (int i = 0; i < 3; ++i) {
        m_panes[i] = new QLabel(m_statusBar);
        m_panes[i]->setFont(statusFont);
        m_panes[i]->setTextFormat(Qt::PlainText);
        m_panes[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_panes[i]->setIndent(3);
        // Each pane sits 1 pixel down and is 20 pixels tall inside the 22-pixel bar.
        m_panes[i]->setGeometry(x, 1, paneWidths[i], kStatusBarHeight - 2);
        x += paneWidths[i];
    }

    m_retryLine = new QLabel(this);
    {
        QFont f = ui::BoxFont();
        f.setPixelSize(13);
        m_retryLine->setFont(f);
    }
    m_retryLine->setTextFormat(Qt::PlainText);
    m_retryLine->setAlignment(Qt::AlignCenter);
    m_retryLine->setAutoFillBackground(true);
    {
        QPalette pal = m_retryLine->palette();
        pal.setColor(QPalette::Window, QColor(255, 244, 229));
        pal.setColor(QPalette::WindowText, QColor(160, 70, 0));
        m_retryLine->setPalette(pal);
    }
    // Stays hidden until RetryScheduled shows it.
    m_retryLine->hide();
    // The history: a small link on the sky beside the picture, out of the buttons' way.
    auto* history = new QPushButton(QStringLiteral("我的步数 ›"), this);
    history->setFont(ui::BoxFont());
    history->setCursor(Qt::PointingHandCursor);
    history->setToolTip(QStringLiteral("查看每天和每小时的步数"));
    history->setStyleSheet(QStringLiteral(
        "QPushButton { color: rgb(30,110,60); background: rgba(255,255,255,200);"
        " border: 1px solid rgb(174,198,222); border-radius: 13px; padding: 3px 12px; }"
        "QPushButton:hover { background: white; border-color: rgb(58,154,91); }"));
    // Without an openHistory handler the link is hidden; the click handler still checks for it.
    history->setVisible(static_cast<bool>(m_handlers.openHistory));
    connect(history, &QPushButton::clicked, this, [this] {
        if (m_handlers.openHistory) m_handlers.openHistory();
    });
    // Must be set before LayOut, which positions this link along with every other widget.
    m_history = history;

    LayOut();

    // tip is a message number for the tooltip text; image is the number of the button's artwork.
    const struct {
        ui::CGdipButton* button;
        int tip;
        int image;
    } buttons[] = {
        {m_home, 212, 137}, {m_settings, 213, 152}, {m_upload, 214, 145}, {m_help, 215, 135}};
    for (const auto& b : buttons) {
        b.button->SetToolTipText(Q(MessageUtf8(b.tip)));
        b.button->SetImage(ui::ArtworkPath("png", b.image));
    }
    connect(m_home, &QAbstractButton::clicked, this, [this] { m_commands.OnHomePageButton(); });
    connect(m_help, &QAbstractButton::clicked, this, [this] { m_commands.OnHelpButton(); });
    connect(m_settings, &QAbstractButton::clicked, this, [this] { OnSettingsButton(); });
    connect(m_upload, &QAbstractButton::clicked, this, [this] {
        if (m_handlers.upload) m_handlers.upload();
    });

    m_trayMenu = new QMenu(this);
    m_trayMenu->addAction(QStringLiteral("显示主界面"), this, [this] { OnTrayClicked(); });
    m_trayMenu->addAction(QStringLiteral("我的步数"), this, [this] {
        if (m_handlers.openHistory) m_handlers.openHistory();
    });
    m_trayMenu->addAction(QStringLiteral("显示Podrix网主页"), this,
                          [this] { m_commands.OnShowHomePage(); });
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(QStringLiteral("退出"), this, [this] {
        if (m_handlers.exitProgram) m_handlers.exitProgram();
    });
    m_tray = new ui::CSimpleTray(this);
    m_tray->SetIcon(windowIcon());
    m_tray->SetToolTip(QString::fromUtf8(kTrayToolTip));
    m_tray->SetMenu(m_trayMenu);
    connect(m_tray, &ui::CSimpleTray::Clicked, this, [this] { OnTrayClicked(); });
    m_tray->Show();
}

CPodrixMainWindow::~CPodrixMainWindow() = default;

void CPodrixMainWindow::LayOut() {
    // The old layout's positions count from the top of the caption; c takes it off again.
    const int c = ui::CaptionHeight();
    setFixedSize(kClientWidth, kClientHeight);
    // With a 30-pixel caption, for instance, the buttons' tops come out at 196.
    m_home->setGeometry(31, 226 - c, 121, 116);
    m_settings->setGeometry(171, 226 - c, 121, 116);
    m_upload->setGeometry(311, 226 - c, 121, 116);
    m_help->setGeometry(451, 226 - c, 121, 116);
    m_picture->setGeometry(20, 35, 270, 102);
    m_history->setGeometry(306, 111, 112, 28);
    m_statusBar->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    // The retry line starts 26 pixels above the status bar's top (at 321 of 369) and is 24 tall,
    // leaving 2 pixels between them.
    m_retryLine->setGeometry(0, kClientHeight - kStatusBarHeight - 26, kClientWidth, 24);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the window in the primary screen's free area; with no screen it stays where it
        // is.
        move(screen->availableGeometry().center() - rect().center());
    }
}

void CPodrixMainWindow::RenderBackground() {
    const qreal scale = devicePixelRatioF();
    // The background is rendered once per device pixel ratio, so moving to a screen with another
    // scale renders it again. A failed render stays null and is tried again on the next paint.
    if (!m_background.isNull() && m_background.devicePixelRatio() == scale) return;
    m_background = ui::RenderArtwork(ui::ArtworkPath("bitmap", 130), size(), scale);
    // Each button keeps the piece of background it covers, so its pictures blend into it.
    for (ui::CGdipButton* b : {m_home, m_settings, m_upload, m_help}) {
        if (m_background.isNull()) {
            b->SetBackground(QImage());
            continue;
        }
        // Buttons are placed in logical pixels but the image is in device pixels. At scale 2, a
        // button at (31,196) sized 121×116 takes the piece at (62,392) sized 242×232.
        const QRect device(b->geometry().topLeft() * scale, b->size() * scale);
        QImage piece = m_background.copy(device);
        piece.setDevicePixelRatio(scale);
        b->SetBackground(piece);
    }
}

void CPodrixMainWindow::paintEvent(QPaintEvent*) {
    RenderBackground();
    QPainter p(this);
    // Without artwork, the palette's window colour fills the window.
    if (m_background.isNull()) {
        p.fillRect(rect(), palette().window());
    } else {
        p.drawImage(QPointF(0, 0), m_background);
    }
}

// Maps the four button ids to their buttons; any other id gives nullptr.
ui::CGdipButton* CPodrixMainWindow::Button(int id) const {
    switch (id) {
        case kIdHomePageButton:
            return m_home;
        case kIdUploadButton:
            return m_upload;
        case kIdHelpButton:
            return m_help;
        case kIdSettingsButton:
            return m_settings;
        default:
            return nullptr;
    }
}

QString CPodrixMainWindow::StatusText(int pane) const {
    // A pane number outside 0 to 2 gives an empty string.
    return pane >= 0 && pane < 3 ? m_panes[pane]->text() : QString();
}

// ---------------------------------------------------------------------------------------------
// What the main dialog shows

void CPodrixMainWindow::ShowAnimation(int gifId) {
    if (m_echo != nullptr) m_echo->ShowAnimation(gifId);
    m_picture->Stop();
    // A missing animation is only logged; Draw still runs and the state is still reported.
    if (!m_picture->Load(gifId)) LogMajor("Animation %d does not exist", gifId);
    m_picture->Draw();
    ReportState();
}

void CPodrixMainWindow::ShowMessageBox(int stringId, int kind, const std::string& text) {
    if (m_echo != nullptr) m_echo->ShowMessageBox(stringId, kind, text);
    // stringId reaches only the echo view; the window shows the text it was given.
    ui::PodrixMessageBoxMid box(Q(text), kind, this);
    box.Run();
}

void CPodrixMainWindow::ShowSmallBox(int stringId, const std::string& text) {
    if (m_echo != nullptr) m_echo->ShowSmallBox(stringId, text);
    ui::PodrixMessageSmall box(Q(text), this);
    box.Run();
}

void CPodrixMainWindow::ShowSystemBox(const std::string& text) {
    if (m_echo != nullptr) m_echo->ShowSystemBox(text);
    ui::ShowSystemBox(this, Q(text));
}

void CPodrixMainWindow::SetStatusText(int pane, const std::string& text) {
    if (m_echo != nullptr) m_echo->SetStatusText(pane, text);
    // The echo view receives every pane number; the window itself sets only panes 0 to 2.
    if (pane < 0 || pane > 2) return;
    m_panes[pane]->setText(Q(text));
    ReportState();
}

void CPodrixMainWindow::BringForward() {
    if (m_echo != nullptr) m_echo->BringForward();
    // A minimised window is restored to its normal size before it is raised and activated.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
    ReportState();
}

void CPodrixMainWindow::OpenAccountChoice() {
    // Without a handler, the user sees a system box saying the dialog failed.
    if (m_handlers.openAccountChoice) {
        m_handlers.openAccountChoice();
        return;
    }
    LogMajor("The account-choice form could not be opened");
    ShowSystemBox(kDialogFailed);
}

bool CPodrixMainWindow::AskOkCancel(const std::string& caption, const std::string& text) {
    const bool ok = ui::AskOkCancel(this, Q(caption), Q(text));
    // The echo view is not asked here; when one is present, the person's answer is logged instead.
    if (m_echo != nullptr) {
        // The console's own answer would be "cancelled"; the window's is the person's.
        LogInfo("Question answered %s", ok ? "OK" : "Cancel");
    }
    return ok;
}

bool CPodrixMainWindow::OpenTimeSetForm() {
    // Without a handler there is no form, and the result is false.
    if (!m_handlers.openTimeSetForm) return false;
    return m_handlers.openTimeSetForm(this);
}

void CPodrixMainWindow::EnableUploadButton() {
    m_upload->setEnabled(true);
}

void CPodrixMainWindow::EndDialog(int result) {
    if (m_handlers.endDialog) m_handlers.endDialog(result);
}

void CPodrixMainWindow::CycleFinished(bool uploaded, const std::string& outcome) {
    if (m_echo != nullptr) m_echo->CycleFinished(uploaded, outcome);
    // A try has ended; another one, if any, is scheduled right after.
    EndRetryLine();
    // A user looking at the window sees the outcome there; one whose window is hidden hears of it
    // from the desktop.
    if (m_notifier != nullptr && !InFront() && kDesktopNotifications.IntValue() != 0) {
        // The bare nothing-new outcome is replaced by its readable text before it is shown.
        const std::string said = outcome == kNothingNewOutcome ? kNothingNewText : outcome;
        m_notifier->Notify(QString::fromUtf8(uploaded ? kUploadedSummary : kNotUploadedSummary),
                           Q(said));
    }
    if (m_handlers.cycleFinished) m_handlers.cycleFinished(uploaded, outcome);
}

// The tries after a network fault: the window's line and the tray's tooltip count down to the
// next one and say that the upload button tries at once.
void CPodrixMainWindow::RetryScheduled(int attempt, int seconds) {
    if (m_echo != nullptr) m_echo->RetryScheduled(attempt, seconds);
    m_retryAttempt = attempt;
    m_retrySecondsLeft = seconds;
    // The timer is made on the first retry and reused; it is started again for each new countdown.
    if (!m_retryTimer) m_retryTimer = ui::MakeTickTimer();
    m_retryTimer->Start(1000, [this] {
        // With 30 seconds and attempt 2, the line counts down 30, 29, and so on. At 0 it stays at
        // 0 and says retry 2 is under way, until CycleFinished or RetriesStopped ends it.
        if (m_retrySecondsLeft > 0) --m_retrySecondsLeft;
        ShowRetryLine();
    });
    ShowRetryLine();
}

void CPodrixMainWindow::RetriesStopped(const std::string& why) {
    if (m_echo != nullptr) m_echo->RetriesStopped(why);
    EndRetryLine();
}

void CPodrixMainWindow::ShowRetryLine() {
    const QString line = m_retrySecondsLeft > 0
                             ? QStringLiteral("网络连接失败：%1秒后第%2次重试，点“上传”立即重试")
                                   .arg(m_retrySecondsLeft)
                                   .arg(m_retryAttempt)
                             : QStringLiteral("网络连接失败：正在第%1次重试…").arg(m_retryAttempt);
    m_retryLine->setText(line);
    m_retryLine->show();
    // The tray tooltip repeats the line, so a user whose window is hidden can still see the
    // countdown.
    m_tray->SetToolTip(QString::fromUtf8(kTrayToolTip) + QLatin1Char('\n') + line);
}

void CPodrixMainWindow::EndRetryLine() {
    // Zeroing both counters and restoring the plain tooltip removes every sign of the retries.
    if (m_retryTimer) m_retryTimer->Stop();
    m_retryAttempt = 0;
    m_retrySecondsLeft = 0;
    m_retryLine->clear();
    m_retryLine->hide();
    m_tray->SetToolTip(QString::fromUtf8(kTrayToolTip));
}

QString CPodrixMainWindow::RetryLine() const {
    // Empty whenever no retry is pending.
    return m_retryLine->isHidden() ? QString() : m_retryLine->text();
}

// ---------------------------------------------------------------------------------------------
// Commands, tray, keys

void CPodrixMainWindow::OnSettingsButton() {
    // The commands object hears of the click even when there is no settings handler.
    m_commands.OnBnClickedSetting();
    if (m_handlers.openSettings) {
        m_handlers.openSettings(this);
        return;
    }
    LogMajor("The settings hub could not be opened");
    ShowSystemBox(kDialogFailed);
}

void CPodrixMainWindow::OnTrayClicked() {
    activateWindow();
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    m_commands.OnShowMainWindow();
    ReportState();
}

bool CPodrixMainWindow::InFront() const {
    // A hidden window counts as not in front, and so does a minimised one.
    return isVisible() && !isMinimized();
}

void CPodrixMainWindow::HideToTray() {
    if (m_tray->Available()) {
        hide();
    } else {
        // Without a notification area a hidden window could not be found again.
        showMinimized();
    }
    ReportState();
}

void CPodrixMainWindow::closeEvent(QCloseEvent* event) {
    // The close is always ignored, so Qt never closes the window here; it only hides, minimises,
    // or leads to an exit through the handler.
    event->ignore();
    // A close on a minimised window does nothing.
    if (isMinimized()) return;
    // Without a notification area there is no tray menu to quit from: the close box asks.
    if (!m_tray->Available() && DecideOnClose(this) == CloseChoice::kQuit) {
        if (m_handlers.exitProgram) m_handlers.exitProgram();
        return;
    }
    HideToTray();
}

void CPodrixMainWindow::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray->Available()) {
        // Hidden after the minimise has been handled; shown again in its normal state.
        QTimer::singleShot(0, this, [this] {
            // Checked again, because the window may have been restored before this deferred call
            // runs.
            if (!isMinimized()) return;
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
            ReportState();
        });
    }
}

void CPodrixMainWindow::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Q quits as the tray menu's "退出" does, with or without a notification area.
    if (event->matches(QKeySequence::Quit) ||
        (event->key() == Qt::Key_Q && event->modifiers() == Qt::ControlModifier)) {
        event->accept();
        if (m_handlers.exitProgram) m_handlers.exitProgram();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();  // neither closes the window nor presses a button
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CPodrixMainWindow::reject() {
    // A dialog's reject would end it; this window only hides.
    HideToTray();
}

void CPodrixMainWindow::contextMenuEvent(QContextMenuEvent* event) {
    // Without a notification area the tray's menu is on the window itself, so the program can
    // still be ended.
    if (!m_tray->Available()) m_trayMenu->popup(event->globalPos());
}

void CPodrixMainWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Showing or hiding by any route reports the new state.
    ReportState();
}

void CPodrixMainWindow::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    ReportState();
}

std::string CPodrixMainWindow::StateLine() const {
    std::string line = "window: ";
    // For example: "window: hidden animation <id> upload enabled status0 <text>".
    line += isVisible() ? (isMinimized() ? "minimised" : "shown") : "hidden";
    line += " animation " + std::to_string(m_picture->AnimationId());
    line += m_upload->isEnabled() ? " upload enabled" : " upload disabled";
    line += " status0 " + m_panes[0]->text().toStdString();
    return line;
}

void CPodrixMainWindow::ReportState() {
    // Without a handler nothing is sent and the last line is not updated. An unchanged line is
    // sent only once.
    if (!m_handlers.stateLine) return;
    std::string line = StateLine();
    if (line == m_lastState) return;
    m_lastState = line;
    m_handlers.stateLine(line);
}

bool CPodrixMainWindow::SaveScreenshot(const QString& path) {
    // Prepares the background and the buttons' pieces before the grab; the result says whether the
    // PNG was written.
    RenderBackground();
    return grab().save(path, "PNG");
}

}  // namespace podrix
