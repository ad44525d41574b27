// The main window on Qt's offscreen platform: hiding on close and minimise and coming back from
// the tray, the tray's menu, the keys, the buttons and what they open, the clock prompt.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QEnterEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <filesystem>

#include "client/control/podrix_control.h"
#include "client/globals.h"
#include "client/main_commands.h"
#include "client/podrix_dlg.h"
#include "client/testing/main_fakes.h"
#include "foundation/clock.h"
#include "foundation/testing/temp_dir.h"
#include "net/wire/messages.h"
#include "ui/main_window/close_question.h"
#include "ui/main_window/podrix_main_window.h"
#include "ui/widgets/gdip_button.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/picture_ex.h"
#include "ui/widgets/simple_tray.h"
#include "ui/widgets/testing/qt_widgets_app.h"

namespace podrix {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Records every address the commands ask the desktop to open, by either route, and reports
// success.
class RecordingDesktop : public IDesktop {
public:
    std::vector<std::string> opened;
    std::string DefaultBrowser() override { return {}; }
    bool OpenWithProgram(const std::string&, const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    bool OpenWithDesktop(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};

// Answers AutoLogin at once on the calling thread with loginUrl, so a click's outcome is visible
// without running an event loop.
class FakeCalls : public IBackgroundCalls {
public:
    std::vector<int> logins;
    std::vector<std::string> rules;
    std::string loginUrl = "https://web.example/login?token=1";
    void AutoLogin(int mode, std::function<void(const std::string&)> done) override {
        logins.push_back(mode);
        done(loginUrl);
    }
    void RequestActiveRule(const std::string& serial) override { rules.push_back(serial); }
};

// Members are built in declaration order: the temporary directory before the environment settings
// that use its path, and the control before the commands that refer to it.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest()
        : m_dataHome("XDG_DATA_HOME", m_dir.Path().c_str()),
          m_home("PODRIX_HOME_URL", "http://home.example/"),
          m_help("PODRIX_HELP_URL", "http://home.example/portal.php?mod=topic&topicid=12") {
        // Globals and the recorded boxes are reset so that one test's port, model or queued answer
        // never leaks into the next.
        ResetMainGlobals();
        ui::ModalBoxes::ClearShownBoxes();
        ui::ModalBoxes::ClearNextAnswer();
        // The data directory under the temporary XDG_DATA_HOME, where the window looks for old
        // data files.
        std::filesystem::create_directories(m_dir.Path() / "Podrix" / "data");
        CPodrixMainWindow::Handlers h;
        h.upload = [this] { ++m_uploads; };
        h.exitProgram = [this] { ++m_exits; };
        h.openHistory = [this] { ++m_histories; };
        h.stateLine = [this](const std::string& l) { m_states.push_back(l); };
        m_window = std::make_unique<CPodrixMainWindow>(m_commands, std::move(h));
        // Lets each test decide whether the desktop has a notification area by setting
        // m_trayAvailable.
        m_window->Tray().SetAvailabilityCheck([this] { return m_trayAvailable; });
        m_window->show();
    }
    ~MainWindowTest() override {
        // The window goes first, while the globals it may still read keep their test values.
        m_window.reset();
        ResetMainGlobals();
    }

    // Presses the button as a person would: a click in its middle.
    void Click(int id) { QTest::mouseClick(m_window->Button(id), Qt::LeftButton); }

    TempDir m_dir;
    ScopedEnv m_dataHome, m_home, m_help;
    RecordingDesktop m_desktop;
    FakeCalls m_calls;
    CPodrixControl m_control{nullptr, nullptr, &m_desktop};
    CMainWindowCommands m_commands{m_control, m_calls};
    std::unique_ptr<CPodrixMainWindow> m_window;
    bool m_trayAvailable = true;
    int m_uploads = 0;
    int m_exits = 0;
    int m_histories = 0;
    std::vector<std::string> m_states;
};

// Every button has the same size and the same top, so they form one row.
TEST_F(MainWindowTest, LaidOutFromTheCaptionHeight) {
    EXPECT_EQ(m_window->size(), QSize(592, 369));
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Podrix网数据上传工具"));
    const int top = m_window->Button(kIdHomePageButton)->y();
    for (int id : {kIdHomePageButton, kIdSettingsButton, kIdUploadButton, kIdHelpButton}) {
        EXPECT_EQ(m_window->Button(id)->size(), QSize(121, 116)) << id;
        EXPECT_EQ(m_window->Button(id)->y(), top) << id;
    }
    EXPECT_EQ(m_window->Picture()->geometry(), QRect(20, 35, 270, 102));
    EXPECT_EQ(m_window->Tray().ToolTip(), QStringLiteral("Podrix网客户端"));
}

TEST_F(MainWindowTest, CloseHidesAndTheTrayClickShowsAgainAndClearsOldFiles) {
    // A file of an earlier day: "today" is two days on.
    const auto old = m_dir.Path() / "Podrix" / "data" / "QS541_In_20260101.dat";
    testing::WriteFile(old, "x");
    // The fake clock stands in for now while the scoped guard lives, so the file counts as two
    // days old.
    FakeClock clock(std::chrono::system_clock::now() + std::chrono::hours(48));
    ScopedClock scoped(clock);

    // With a notification area the close box only hides the window, and the data file is left
    // alone.
    m_window->close();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_TRUE(m_window->Tray().Shown()) << "the tray icon stays";
    EXPECT_TRUE(std::filesystem::exists(old));

    // Showing from the tray is the step that clears files of earlier days, and it reports a fresh
    // state line.
    m_window->OnTrayClicked();
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_FALSE(std::filesystem::exists(old)) << "showing from the tray clears old data files";
    EXPECT_EQ(m_states.back().rfind("window: shown", 0), 0u) << m_states.back();
}

TEST_F(MainWindowTest, MinimiseHidesInTheTray) {
    m_window->setWindowState(Qt::WindowMinimized);
    // Hiding after a minimise may come through the event loop, so the check is retried for up to
    // two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isVisible(), 2000);
    m_window->OnTrayClicked();
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_FALSE(m_window->isMinimized());
}

// The close box's question is answered by the queued answer of the modal boxes; a remembered
// choice is written to the close choice file under the data home.
TEST_F(MainWindowTest, WithoutATrayTheCloseBoxAsksToQuitOrMinimiseAndCanRemember) {
    m_trayAvailable = false;
    const std::filesystem::path kept = m_dir.Path() / "Podrix" / kCloseChoiceFile;
    // Minimise, not remembered: asked again next time.
    ui::ModalBoxes::SetNextAnswer(kCloseMinimise);
    // Answer minimise: the window stays visible but minimised, nothing quits and no choice file is
    // written.
    m_window->close();
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(m_window->isMinimized());
    EXPECT_EQ(m_exits, 0);
    ASSERT_EQ(ui::ModalBoxes::ShownBoxes().size(), 1u);
    EXPECT_EQ(ui::ModalBoxes::ShownBoxes()[0].caption, QStringLiteral("关闭Podrix"));
    EXPECT_FALSE(std::filesystem::exists(kept));
    // Quit, remembered: the next close quits without asking.
    m_window->showNormal();
    // Quit and remember are combined as flags in one answer.
    ui::ModalBoxes::SetNextAnswer(kCloseQuit | kCloseRemember);
    m_window->close();
    EXPECT_EQ(m_exits, 1);
    // The second close quits without a new box, since the kept choice is read instead.
    m_window->close();
    EXPECT_EQ(m_exits, 2);
    EXPECT_EQ(ui::ModalBoxes::ShownBoxes().size(), 2u) << "a remembered choice is not asked again";
    EXPECT_EQ(RememberedCloseChoice(), CloseChoice::kQuit);
    // With a notification area the close box hides the window as ever, whatever was kept.
    m_trayAvailable = true;
    m_window->close();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_exits, 2);
    // Ctrl+Q quits from the window itself.
    m_window->show();
    QTest::keyClick(m_window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(m_exits, 3);
}

// Without a notification area a hidden window would have no way back, so the window must still be
// visible after minimising.
TEST_F(MainWindowTest, WithoutATrayMinimiseOnlyMinimises) {
    m_trayAvailable = false;
    m_window->showNormal();
    m_window->setWindowState(Qt::WindowMinimized);
    // A short wait lets any queued hide run before the check.
    QTest::qWait(20);
    EXPECT_TRUE(m_window->isVisible()) << "no notification area: the window must stay reachable";
}

TEST_F(MainWindowTest, TrayMenuCommands) {
    const QList<QAction*> actions = m_window->TrayMenu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("显示主界面"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("我的步数"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("显示Podrix网主页"));
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text(), QStringLiteral("退出"));

    // The first command shows a hidden window again.
    m_window->hide();
    actions[0]->trigger();
    EXPECT_TRUE(m_window->isVisible());
    actions[1]->trigger();
    EXPECT_EQ(m_histories, 1);
    // The window's own link opens the history as well.
    ASSERT_TRUE(m_window->HistoryLink()->isVisible());
    QTest::mouseClick(m_window->HistoryLink(), Qt::LeftButton);
    EXPECT_EQ(m_histories, 2);
    actions[2]->trigger();
    EXPECT_EQ(m_desktop.opened, std::vector<std::string>{"http://home.example/"});
    EXPECT_EQ(m_exits, 0);
    actions[4]->trigger();
    EXPECT_EQ(m_exits, 1);
}

// Dialogs normally close on Escape and press their default button on Enter; here the window must
// stay visible and start no upload or page.
TEST_F(MainWindowTest, EnterAndEscapeChangeNothing) {
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(m_window.get(), key);
        EXPECT_TRUE(m_window->isVisible()) << key;
    }
    EXPECT_EQ(m_uploads, 0);
    EXPECT_TRUE(m_desktop.opened.empty());
}

// Tip numbers 212 to 215 are message ids; each button's tip is compared with that message's text.
TEST_F(MainWindowTest, ButtonsTooltipsImagesAndUploadEnabling) {
    const struct {
        int id;
        int tip;
    } buttons[] = {{kIdHomePageButton, 212},
                   {kIdSettingsButton, 213},
                   {kIdUploadButton, 214},
                   {kIdHelpButton, 215}};
    for (const auto& b : buttons) {
        EXPECT_EQ(m_window->Button(b.id)->ToolTipText().toStdString(), MessageUtf8(b.tip));
        EXPECT_TRUE(m_window->Button(b.id)->HasImage()) << b.id;
    }
    Click(kIdUploadButton);
    EXPECT_EQ(m_uploads, 1);
    // A disabled button ignores the click, and EnableUploadButton turns it back on.
    m_window->Button(kIdUploadButton)->setEnabled(false);
    Click(kIdUploadButton);
    EXPECT_EQ(m_uploads, 1) << "a disabled button does nothing";
    m_window->EnableUploadButton();
    EXPECT_TRUE(m_window->Button(kIdUploadButton)->isEnabled());
}

// Tab order runs home, settings, upload, help; two Tabs from home land on upload.
TEST_F(MainWindowTest, ButtonsAreReachedWithTabPressedWithEnterAndTellWhatTheyDo) {
    QApplication::setActiveWindow(m_window.get());
    ui::CGdipButton* home = m_window->Button(kIdHomePageButton);
    ui::CGdipButton* upload = m_window->Button(kIdUploadButton);
    // The unfocused picture of the upload button, so a focused one can be told apart by its
    // pixels.
    const QImage plain = upload->grab().toImage();
    home->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), upload) << "home, settings, upload";
    EXPECT_TRUE(upload->KeyboardFocus());
    EXPECT_NE(upload->grab().toImage(), plain) << "no focus frame";
    QTest::keyClick(upload, Qt::Key_Return);
    EXPECT_EQ(m_uploads, 1);
    QTest::keyClick(upload, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), m_window->Button(kIdHelpButton));

    // The pointer on a button of a window in the background: the tip at once, and again when
    // it rests there after the tip went.
    testing::HideToolTipNow();
    // No active window: the window counts as in the background for the tooltip checks below.
    QApplication::setActiveWindow(nullptr);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), home->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(home, &enter);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), MessageUtf8(212));
    testing::HideToolTipNow();
    QHelpEvent rest(QEvent::ToolTip, QPoint(20, 20), home->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(home, &rest);
    EXPECT_TRUE(QToolTip::isVisible());
    testing::HideToolTipNow();
}

// A second timer the test moves by hand.
class HandTimer : public ui::ITickTimer {
public:
    // The timer made last, so a test can reach the one the window created through the factory.
    static inline HandTimer* last = nullptr;
    HandTimer() { last = this; }
    // Clears last only when this timer is the one it points to, so destroying an older timer
    // leaves a newer one reachable.
    ~HandTimer() override { last = last == this ? nullptr : last; }
    void Start(int, std::function<void()> tick) override {
        m_tick = std::move(tick);
        running = true;
    }
    void Stop() override { running = false; }
    // Ticks only while started, as a stopped real timer would not fire.
    void Tick() {
        if (running) m_tick();
    }
    bool running = false;

private:
    std::function<void()> m_tick;
};

// Each tick counts one second off: attempt 2 in 30 seconds reads 25 after five ticks and the
// trying line after thirty; the tray tip shows the base tip, a line break and the same line.
TEST_F(MainWindowTest, TheTriesAfterANetworkFaultCountDownInTheWindowAndTheTray) {
    ui::SetTickTimerFactory([] { return std::make_unique<HandTimer>(); });
    EXPECT_EQ(m_window->RetryLine(), QString());
    m_window->RetryScheduled(2, 30);
    const QString first = QStringLiteral("网络连接失败：30秒后第2次重试，点“上传”立即重试");
    EXPECT_EQ(m_window->RetryLine(), first);
    EXPECT_EQ(m_window->Tray().ToolTip(), QStringLiteral("Podrix网客户端\n") + first);
    ASSERT_NE(HandTimer::last, nullptr);
    for (int i = 0; i < 5; ++i) HandTimer::last->Tick();
    EXPECT_TRUE(m_window->RetryLine().startsWith(QStringLiteral("网络连接失败：25秒后第2次重试")));
    for (int i = 0; i < 25; ++i) HandTimer::last->Tick();
    EXPECT_EQ(m_window->RetryLine(), QStringLiteral("网络连接失败：正在第2次重试…"));
    // The try's outcome ends the line; a stop of the tries too.
    m_window->CycleFinished(true, "上传成功");
    EXPECT_EQ(m_window->RetryLine(), QString());
    EXPECT_EQ(m_window->Tray().ToolTip(), QStringLiteral("Podrix网客户端"));
    m_window->RetryScheduled(1, 10);
    // A stop of the tries also ends the line and stops the countdown timer.
    m_window->RetriesStopped("pedometer pulled out");
    EXPECT_EQ(m_window->RetryLine(), QString());
    EXPECT_FALSE(HandTimer::last->running);
    ui::SetTickTimerFactory(nullptr);
}

// From the table: with no port, home opens the home address directly and help logs in first; with
// a port, home logs in first and help opens the help address directly; a login opens the address
// it returns.
TEST_F(MainWindowTest, HomeAndHelpButtonsWithAndWithoutAPedometer) {
    const struct {
        const char* port;
        int button;
        std::vector<int> logins;
        std::string opened;
    } cases[] = {
        {"", kIdHomePageButton, {}, "http://home.example/"},
        {"COM3", kIdHomePageButton, {kLoginHomePage}, "https://web.example/login?token=1"},
        {"", kIdHelpButton, {kLoginHelpPage}, "https://web.example/login?token=1"},
        {"COM3", kIdHelpButton, {}, "http://home.example/portal.php?mod=topic&topicid=12"},
    };
    for (const auto& c : cases) {
        // The port global decides which branch each button takes; it is set before each click.
        g_PortName = c.port;
        m_calls.logins.clear();
        m_desktop.opened.clear();
        Click(c.button);
        EXPECT_EQ(m_calls.logins, c.logins) << c.port << " " << c.button;
        EXPECT_EQ(m_desktop.opened, std::vector<std::string>{c.opened})
            << c.port << " " << c.button;
    }
    // A failed login gives no address: the home page opens instead.
    g_PortName = "COM3";
    // An empty login answer counts as failure, and the home address opens instead of nothing.
    m_calls.loginUrl.clear();
    m_desktop.opened.clear();
    Click(kIdHomePageButton);
    EXPECT_EQ(m_desktop.opened, std::vector<std::string>{"http://home.example/"});
}

// From the table: models 4 and 6 after a good upload send one rule request; model 2 after a good
// upload and model 5 without one send none.
TEST_F(MainWindowTest, SettingsButtonAsksForTheRuleOnlyAfterAGoodUploadOfARuleModel) {
    const struct {
        int model;
        bool uploaded;
        size_t requests;
    } cases[] = {{4, true, 1}, {6, true, 1}, {2, true, 0}, {5, false, 0}};
    for (const auto& c : cases) {
        g_KivType = c.model;
        m_control.m_UploadSuccess = c.uploaded ? 1 : 0;
        m_calls.rules.clear();
        // The queued answer closes whatever box the settings button shows, so the click never
        // waits for a person.
        ui::ModalBoxes::SetNextAnswer(QDialog::Accepted);  // the settings hub is not built yet
        Click(kIdSettingsButton);
        EXPECT_EQ(m_calls.rules.size(), c.requests) << c.model << " " << c.uploaded;
    }
}

// The state line lists visibility, the animation id, the upload button's state and each status
// pane in turn.
TEST_F(MainWindowTest, ShowsAnimationsStatusAndBoxes) {
    m_window->ShowAnimation(171);
    EXPECT_EQ(m_window->Picture()->AnimationId(), 171);
    EXPECT_TRUE(m_window->Picture()->Playing());
    m_window->SetStatusText(0, "当前用户是：demo");
    EXPECT_EQ(m_window->StatusText(0), QStringLiteral("当前用户是：demo"));
    EXPECT_EQ(m_states.back(),
              "window: shown animation 171 upload enabled status0 当前用户是：demo");

    ui::ModalBoxes::SetNextAnswer(QDialog::Accepted);
    m_window->ShowMessageBox(184, 2, MessageUtf8(184));
    ui::ModalBoxes::SetNextAnswer(QDialog::Accepted);
    m_window->ShowSmallBox(209, MessageUtf8(209));
    ASSERT_EQ(ui::ModalBoxes::ShownBoxes().size(), 2u);
    EXPECT_EQ(ui::ModalBoxes::ShownBoxes()[0].kind, 2);
    EXPECT_EQ(ui::ModalBoxes::ShownBoxes()[1].type, "small");

    m_window->hide();
    // Hiding the window stops the animation's playback.
    EXPECT_FALSE(m_window->Picture()->Playing()) << "hidden in the tray: no frame timer";
}

// The question box runs its own event loop, so the single shot fires inside it and asks again
// while the first question is still open.
TEST_F(MainWindowTest, TheClockPromptNeverOpensTwice) {
    testing::FakeEnvironment env;
    CPodrixDlg dlg(*m_window, env, m_control);
    g_PortName = "COM3";
    int nestedAnswer = -2;
    // While the real question box waits for a person, a second request arrives.
    QTimer::singleShot(0, [&] {
        nestedAnswer = static_cast<int>(dlg.OnClockFarOff());
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("提示"));
        QTest::keyClick(box, Qt::Key_Escape);  // Cancel
    });
    // The outer request returns -1 for the cancelled question.
    EXPECT_EQ(dlg.OnClockFarOff(), -1);
    // Only one question box was recorded although two requests arrived.
    EXPECT_EQ(nestedAnswer, 0);
    size_t questions = 0;
    for (const auto& b : ui::ModalBoxes::ShownBoxes()) questions += b.type == "question";
    EXPECT_EQ(questions, 1u);
}

}  // namespace
}  // namespace podrix
