// podrix-window-shots OUTPUT_FOLDER: the main window in the states a user sees (waiting for a
// pedometer, reading, done, failed) and each message box kind, as PNG files. Nothing talks to a
// server or a pedometer: the window is told what to show, as the main dialog would tell it.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <string>

#include "client/control/podrix_control.h"
#include "client/main_commands.h"
#include "foundation/program_version.h"
#include "net/wire/messages.h"
#include "ui/main_window/podrix_main_window.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/picture_ex.h"
#include "ui/widgets/simple_tray.h"

namespace {

// Reports no default browser and reports success for every open request without opening anything,
// so the window can be built with no desktop behind it.
class NoDesktop : public podrix::IDesktop {
public:
    std::string DefaultBrowser() override { return {}; }
    bool OpenWithProgram(const std::string&, const std::string&) override { return true; }
    bool OpenWithDesktop(const std::string&) override { return true; }
};

class NoServer : public podrix::IBackgroundCalls {
public:
    // Calls the completion at once with an empty string; rule requests are dropped.
    void AutoLogin(int, std::function<void(const std::string&)> done) override { done({}); }
    void RequestActiveRule(const std::string&) override {}
};

// Renders the widget into a pixmap and writes NAME.png into the folder, printing whether it
// worked; a failed write returns false without stopping later shots.
bool Save(QWidget& w, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name + ".png");
    const bool ok = w.grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return ok;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr char kUsage[] = "usage: podrix-window-shots OUTPUT_FOLDER\n";
    int exitCode = 0;
    // Standard switches are answered here, and their exit code is returned.
    if (podrix::AnswerStandardSwitches(argc, argv, "podrix-window-shots", kUsage, false,
                                       &exitCode)) {
        return exitCode;
    }
    if (argc != 2) return podrix::UsageError("podrix-window-shots", "one OUTPUT_FOLDER expected");
    QApplication app(argc, argv);
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the folder and any missing parents; if that fails the program exits with
    // 1.
    if (!dir.mkpath(".")) return 1;

    NoDesktop desktop;
    NoServer server;
    podrix::CPodrixControl control(nullptr, nullptr, &desktop);
    podrix::CMainWindowCommands commands(control, server);
    podrix::CPodrixMainWindow window(commands, {});
    // Reports the tray as always available.
    window.Tray().SetAvailabilityCheck([] { return true; });
    window.SetStatusText(1, "V4.1.0");
    window.SetStatusText(2, podrix::MessageUtf8(222));
    window.show();

    bool ok = true;
    // Each entry sets the status line, starts an animation, then steps it a fixed number of
    // frames. Example: "main-done" shows message 221 followed by "demo", animation 171, advanced 8
    // frames.
    const struct {
        int gif;
        const char* name;
        bool user;
        int frame;
    } states[] = {{159, "main-waiting", false, 3},
                  {160, "main-reading", false, 4},
                  {171, "main-done", true, 8},
                  {204, "main-failed", true, 8}};
    for (const auto& s : states) {
        window.SetStatusText(0,
                             s.user ? podrix::MessageUtf8(221) + "demo" : podrix::MessageUtf8(220));
        window.ShowAnimation(s.gif);
        // Stopping the animation first fixes the frame, so NextFrame alone decides what is
        // captured.
        window.Picture()->Stop();
        for (int k = 0; k < s.frame; ++k) window.Picture()->NextFrame();
        // Save comes before `&& ok` so every shot is still written after an earlier failure.
        ok = Save(window, dir, s.name) && ok;
    }

    // The medium box with each background kind, the small box, the tip and the question.
    const struct {
        int id;
        int kind;
    } boxes[] = {{185, 0}, {162, 1}, {184, 2}, {238, 2}, {179, 3}, {183, 0}};
    for (const auto& b : boxes) {
        podrix::ui::PodrixMessageBoxMid box(Q(podrix::MessageUtf8(b.id)), b.kind, &window);
        box.show();
        ok = Save(box, dir, QString("box-%1-kind-%2").arg(b.id).arg(b.kind)) && ok;
    }
    {
        podrix::ui::PodrixMessageSmall box(Q(podrix::MessageUtf8(209)), &window);
        box.show();
        ok = Save(box, dir, "small-box-209") && ok;
    }
    {
        podrix::ui::CTipNew tip(Q(podrix::MessageUtf8(206)), 2, &window);
        tip.show();
        ok = Save(tip, dir, "tip-206-kind-2") && ok;
    }
    {
        auto box = podrix::ui::MakeSystemBox(&window, QStringLiteral("端口文件写入失败"));
        box->show();
        ok = Save(*box, dir, "system-box") && ok;
    }
    {
        auto box = podrix::ui::MakeQuestionBox(&window, QStringLiteral("提示"),
                                               Q(podrix::MessageUtf8(243)));
        box->show();
        ok = Save(*box, dir, "question-243") && ok;
    }
    // Exits with 1 if any image failed to save.
    return ok ? 0 : 1;
}
