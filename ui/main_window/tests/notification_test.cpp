// Desktop notifications of a cycle's outcome: sent only while the window is not in front, with
// the server's text or the failure's message, and not at all with DESKTOP_NOTIFICATIONS=0. The
// last test sends them over a private D-Bus session bus to the stand-in notification service.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/control/podrix_control.h"
#include "client/globals.h"
#include "client/main_commands.h"
#include "foundation/settings.h"
#include "foundation/testing/temp_dir.h"
#include "ui/main_window/podrix_main_window.h"
#include "ui/widgets/desktop_notifier.h"
#include "ui/widgets/simple_tray.h"

namespace podrix {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Reports no default browser and answers every open request with true, without doing anything.
class NoDesktop : public IDesktop {
public:
    std::string DefaultBrowser() override { return {}; }
    bool OpenWithProgram(const std::string&, const std::string&) override { return true; }
    bool OpenWithDesktop(const std::string&) override { return true; }
};

// AutoLogin calls `done` at once with an empty string; RequestActiveRule does nothing.
class NoCalls : public IBackgroundCalls {
public:
    void AutoLogin(int, std::function<void(const std::string&)> done) override { done({}); }
    void RequestActiveRule(const std::string&) override {}
};

// Keeps every (summary, body) pair in the order Notify was called, so a test can count the
// notifications and compare each one.
class RecordingNotifier : public ui::IDesktopNotifier {
public:
    std::vector<std::pair<QString, QString>> sent;
    void Notify(const QString& summary, const QString& body) override {
        sent.emplace_back(summary, body);
    }
};

// The two summaries a notification may carry: kUploaded when the cycle reports an upload,
// kNotUploaded otherwise.
const QString kUploaded = QStringLiteral("计步器数据上传成功");
const QString kNotUploaded = QStringLiteral("计步器数据上传失败");

// Member order matters: m_dir exists before m_dataHome reads its path, and m_control and
// m_commands are built from members declared above them.
class NotificationTest : public ::testing::Test {
protected:
    // The window is built only after the globals are reset and the settings are reloaded with
    // XDG_DATA_HOME inside the temporary directory.
    NotificationTest() : m_dataHome("XDG_DATA_HOME", m_dir.Path().c_str()) {
        ResetMainGlobals();
        ReloadSettingsFile();
        m_window = std::make_unique<CPodrixMainWindow>(m_commands, CPodrixMainWindow::Handlers{});
        // The check reads m_trayAvailable on each call, so a case can switch the tray off and on
        // while the window lives.
        m_window->Tray().SetAvailabilityCheck([this] { return m_trayAvailable; });
        m_window->SetNotifier(&m_notifier);
    }
    // The window is destroyed explicitly so that it is gone before the globals are reset.
    ~NotificationTest() override {
        m_window.reset();
        ResetMainGlobals();
    }

    TempDir m_dir;
    ScopedEnv m_dataHome;
    NoDesktop m_desktop;
    NoCalls m_calls;
    CPodrixControl m_control{nullptr, nullptr, &m_desktop};
    CMainWindowCommands m_commands{m_control, m_calls};
    RecordingNotifier m_notifier;
    std::unique_ptr<CPodrixMainWindow> m_window;
    // True in every case except the minimised one, which sets it to false for the length of one
    // cycle.
    bool m_trayAvailable = true;
};

TEST_F(NotificationTest, OutcomeIsNotifiedOnlyWhileTheWindowIsNotInFront) {
    enum class Window { kShown, kHidden, kMinimised };
    const struct {
        Window window;
        const char* setting;  // DESKTOP_NOTIFICATIONS, null: not set
        bool uploaded;
        const char* outcome;
        bool notified;
        const char* body = nullptr;  // what the notification says; null: the outcome
    } cases[] = {
        {Window::kHidden, nullptr, true, "上传成功，共上传7天的数据", true},
        {Window::kHidden, nullptr, false, "网络连接失败，请检查网络(0001)", true},
        {Window::kHidden, nullptr, true, "", true},  // no text: the summary alone
        // The cycle's own word for an upload with nothing to send is said in Chinese.
        {Window::kHidden, nullptr, true, "nothing new", true, "没有新的数据需要上传"},
        {Window::kMinimised, nullptr, false, "计步器读取失败", true},
        {Window::kShown, nullptr, true, "上传成功", false},
        {Window::kShown, nullptr, false, "计步器读取失败", false},
        {Window::kHidden, "0", true, "上传成功", false},
        {Window::kHidden, "1", false, "计步器读取失败", true},
    };
    // For each case the test sets or clears the variable, clears the record, puts the window in
    // front, hides it or minimises it, and then finishes one cycle. Example: for the hidden
    // "nothing new" case, the test expects one notification with kUploaded and the table's body.
    for (const auto& c : cases) {
        // The variable lasts only for this pass of the loop, so no case's setting carries over to
        // the next.
        ScopedEnv setting("PODRIX_DESKTOP_NOTIFICATIONS", c.setting);
        // Cleared so that each case counts only its own notifications.
        m_notifier.sent.clear();
        switch (c.window) {
            case Window::kShown:
                m_window->showNormal();
                break;
            case Window::kHidden:
                m_window->hide();
                break;
            case Window::kMinimised:
                m_trayAvailable = false;  // a minimised window stays minimised then
                m_window->showMinimized();
                break;
        }
        m_window->CycleFinished(c.uploaded, c.outcome);
        // Restored right after the cycle so the next case finds a tray again.
        m_trayAvailable = true;
        // Failures in this pass are labelled with its outcome and setting.
        SCOPED_TRACE(std::string(c.outcome) + " setting " + (c.setting ? c.setting : "unset"));
        if (!c.notified) {
            EXPECT_TRUE(m_notifier.sent.empty());
            continue;
        }
        // ASSERT ends the test on any other count, so the [0] below is never read out of range.
        ASSERT_EQ(m_notifier.sent.size(), 1u);
        EXPECT_EQ(m_notifier.sent[0].first, c.uploaded ? kUploaded : kNotUploaded);
        // A case gives its own body only where the notification's text differs from the outcome.
        EXPECT_EQ(m_notifier.sent[0].second, QString::fromUtf8(c.body ? c.body : c.outcome));
    }
}

// A child process whose standard output is read line by line.
class Child {
public:
    // Asks the child to end, waits up to 5 s, then kills it and waits again, so a child that
    // ignores the request does not outlive the test.
    ~Child() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Standard error goes to the test's own, so only standard output is read as lines; the result
    // is false when the child has not started within 10 s.
    bool Start(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, args);
        return m_process.waitForStarted(10000);
    }
    // The next line, while the event loop keeps running (the D-Bus replies need it); empty when
    // none came in `ms`.
    QString NextLine(int ms) {
        // Each pass waits at most about 40 ms: 20 ms for events, then 20 ms for output. The loop
        // also ends when the child stops running.
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < ms &&
               m_process.state() == QProcess::Running) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_process.waitForReadyRead(20);
        }
        // Output without a closing newline counts as no line.
        if (!m_process.canReadLine()) return {};
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

// Skipped where either program is missing. Otherwise the test starts its own bus daemon, starts
// the sink on that bus and sends the notifications over it.
TEST_F(NotificationTest, ReachesTheNotificationServiceOnAPrivateSessionBus) {
    const QString sinkPath = QStringLiteral(PODRIX_BIN_DIR "/podrix-notification-sink");
    if (!std::filesystem::exists("/usr/bin/dbus-daemon") ||
        !std::filesystem::exists(sinkPath.toStdString())) {
        GTEST_SKIP() << "needs dbus-daemon and podrix-notification-sink";
    }
    // A copy of the test's environment; only the sink gets the bus address added to it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    Child bus;
    ASSERT_TRUE(bus.Start(QStringLiteral("/usr/bin/dbus-daemon"),
                          {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")},
                          env));
    // --print-address=1 writes the bus address to standard output, where it is read as the first
    // line.
    const QString address = bus.NextLine(10000);
    ASSERT_TRUE(address.startsWith(QStringLiteral("unix:"))) << address.toStdString();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    Child sink;
    ASSERT_TRUE(sink.Start(sinkPath, {}, env));
    // The notifications are sent only after the sink has reported that it is ready.
    ASSERT_EQ(sink.NextLine(10000), QStringLiteral("notification sink ready"));

    ui::DBusDesktopNotifier notifier(address);
    m_window->SetNotifier(&notifier);

    // While the window is shown, this outcome sends nothing, so the first line the sink prints
    // comes from the hidden window's outcome.
    m_window->showNormal();
    m_window->CycleFinished(true, "上传成功");
    m_window->hide();
    m_window->CycleFinished(true, "上传成功，共上传7天的数据");
    // The fields are separated by tabs: a tag, then the Notify arguments the notifier sends,
    // namely app name, replaces id, icon, summary and body, and last the desktop-entry hint.
    const QStringList success = sink.NextLine(10000).split(QLatin1Char('\t'));
    ASSERT_EQ(success.size(), 7) << success.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(success[0], QStringLiteral("notify"));  // the first one: the shown window sent none
    EXPECT_EQ(success[1], QStringLiteral("Podrix"));
    // 0 is the replaces id before any reply has arrived, which asks for a new notification.
    EXPECT_EQ(success[2], QStringLiteral("0"));
    EXPECT_EQ(success[3], QStringLiteral("podrix"));
    EXPECT_EQ(success[4], kUploaded);
    EXPECT_EQ(success[5], QStringLiteral("上传成功，共上传7天的数据"));
    EXPECT_EQ(success[6], QStringLiteral("net.podrix.Podrix"));
    // Once the desktop has answered with its id, the next outcome replaces this one.
    QElapsedTimer answered;
    answered.start();
    // The reply arrives only through the event loop, so events are processed until it has set the
    // id.
    while (notifier.LastId() == 0 && answered.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The sink answered with id 1.
    ASSERT_EQ(notifier.LastId(), 1u);

    m_window->CycleFinished(false, "网络连接失败，请检查网络(0001)");
    const QStringList failure = sink.NextLine(10000).split(QLatin1Char('\t'));
    ASSERT_EQ(failure.size(), 7) << failure.join(QLatin1Char('|')).toStdString();
    // The second Notify passes the stored id 1 as its replaces id.
    EXPECT_EQ(failure[2], QStringLiteral("1"));  // replaces the earlier one
    EXPECT_EQ(failure[4], kNotUploaded);
    EXPECT_EQ(failure[5], QStringLiteral("网络连接失败，请检查网络(0001)"));

    m_window->showNormal();
    m_window->CycleFinished(false, "计步器读取失败");
    // A short wait is enough here: no line is expected at all.
    EXPECT_EQ(sink.NextLine(500), QString()) << "a notification while the window was in front";
}

}  // namespace
}  // namespace podrix
