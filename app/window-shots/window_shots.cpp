// podrix-window-shots OUTPUT_FOLDER: the main window in the states a user sees (waiting for a
// pedometer, reading, done, failed), each message box kind and the settings forms, as PNG
// files. Nothing talks to a server or a pedometer: the window is told what to show, as the main
// dialog would tell it.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <string>
#include <utility>

#include "app/window-shots/settings_shots.h"
#include "client/control/podrix_control.h"
#include "client/main_commands.h"
#include "client/main_messages.h"
#include "foundation/program_version.h"
#include "net/wire/messages.h"
#include "store/history/testing/sample_history.h"
#include "ui/forms/account/account_windows.h"
#include "ui/history/history_window.h"
#include "ui/main_window/close_question.h"
#include "ui/main_window/podrix_main_window.h"
#include "ui/widgets/fit_check.h"
#include "ui/widgets/gdip_button.h"
#include "ui/widgets/message_boxes.h"
#include "ui/widgets/picture_ex.h"
#include "ui/widgets/simple_tray.h"

namespace {

class NoDesktop : public podrix::IDesktop {
public:
    std::string DefaultBrowser() override { return {}; }
    bool OpenWithProgram(const std::string&, const std::string&) override { return true; }
    bool OpenWithDesktop(const std::string&) override { return true; }
};

class NoServer : public podrix::IBackgroundCalls {
public:
    void AutoLogin(int, std::function<void(const std::string&)> done) override { done({}); }
    void RequestActiveRule(const std::string&) override {}
};

bool Save(QWidget& w, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name + ".png");
    const bool ok = w.grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return ok;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The account forms are shown, not used: nothing reaches a server.
class NoAccountHost : public podrix::IAccountHost {
public:
    int SendCode(const std::string&, const std::string&, std::string&) override { return -1; }
    int Register(const std::string&, const std::string&, const std::string&,
                 std::string&) override {
        return -1;
    }
    int Bind(const std::string&, const std::string&, int, std::string&,
             podrix::RuleEntry&) override {
        return -1;
    }
    int RunWorker(std::function<int()>) override { return -1; }
    bool WriteTargets(int, const DAY3NIGHT4&) override { return false; }
    bool OpenTimeSetForm() override { return false; }
    void CloseSettingsWindows() override {}
    void ShowAnimation(int) override {}
    void RefreshUserLine() override {}
    std::string PortName() override { return {}; }
};

bool SaveForm(podrix::ui::CAccountDialog& form, const QDir& dir, const QString& name) {
    form.show();
    int badId = 0;
    bool fit = form.TextsFit(&badId);
    if (!fit)
        std::printf("text of control %d does not fit its place in %s\n", badId, qPrintable(name));
    for (const QString& bad : podrix::ui::ContentsThatDoNotFit(&form)) {
        std::printf("%s in %s\n", qPrintable(bad), qPrintable(name));
        fit = false;
    }
    return Save(form, dir, name) && fit;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr char kUsage[] = "usage: podrix-window-shots OUTPUT_FOLDER\n";
    int exitCode = 0;
    if (podrix::AnswerStandardSwitches(argc, argv, "podrix-window-shots", kUsage, false,
                                       &exitCode)) {
        return exitCode;
    }
    if (argc != 2) return podrix::UsageError("podrix-window-shots", "one OUTPUT_FOLDER expected");
    QApplication app(argc, argv);
    QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(".")) return 1;

    NoDesktop desktop;
    NoServer server;
    podrix::CPodrixControl control(nullptr, nullptr, &desktop);
    podrix::CMainWindowCommands commands(control, server);
    podrix::CPodrixMainWindow::Handlers handlers;
    handlers.openHistory = [] {};  // shows the window's link to the history
    podrix::CPodrixMainWindow window(commands, std::move(handlers));
    window.Tray().SetAvailabilityCheck([] { return true; });
    window.SetStatusText(1, "V4.1.0");
    window.SetStatusText(2, podrix::MessageUtf8(222));
    window.show();

    bool ok = true;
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
        window.Picture()->Stop();
        for (int k = 0; k < s.frame; ++k) window.Picture()->NextFrame();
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
        // The longest system box: port.txt that cannot be written, with what to mend.
        auto box = podrix::ui::MakeSystemBox(
            &window, QStringLiteral("端口文件写入失败：请确认磁盘还有空间、应用数据文件夹中的 "
                                    "port.txt 不是文件夹，然后重新插入计步器"));
        box->show();
        ok = Save(*box, dir, "system-box") && ok;
    }
    {
        auto box = podrix::ui::MakeQuestionBox(&window, QStringLiteral("提示"),
                                               Q(podrix::MessageUtf8(243)));
        box->show();
        ok = Save(*box, dir, "question-243") && ok;
    }
    {
        podrix::CCloseQuestion box(&window);
        box.show();
        ok = Save(box, dir, "question-close") && ok;
    }
    {
        // The registration's success with the password and the time form that follows.
        podrix::ui::PodrixMessageBoxMid box(
            Q(podrix::RegisteredText(podrix::MessageUtf8(168), "13912345678", true)), 0, &window);
        box.show();
        if (!box.TextFits()) std::printf("registration success text does not fit\n");
        ok = Save(box, dir, "box-registered") && box.TextFits() && ok;
    }
    {
        // The tries after a network fault, and the upload button reached with Tab.
        window.SetStatusText(0, podrix::MessageUtf8(221) + "demo");
        window.ShowAnimation(204);
        window.RetryScheduled(2, 30);
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        window.Button(podrix::kIdUploadButton)->setFocus(Qt::TabFocusReason);
        ok = Save(window, dir, "main-retrying") && ok;
        window.RetriesStopped("shots");
        window.Button(podrix::kIdUploadButton)->clearFocus();
        // The account forms closed without binding: the reason in the status line.
        window.SetStatusText(0, "无当前用户   未上传：计步器未绑定帐号，点“上传”可注册或登录");
        ok = Save(window, dir, "main-not-bound") && ok;
    }
    // The main window's own texts: a disk that cannot take the reading, a refusal by the
    // service, and the news of a new version.
    {
        const std::string disk = std::string(podrix::kDiskProblemText) +
                                 "/home/user/.local/share/Podrix/data: No space left on device";
        podrix::ui::PodrixMessageBoxMid box(Q(disk), 2, &window);
        box.show();
        ok = Save(box, dir, "box-own-disk-kind-2") && ok;
    }
    {
        podrix::ui::PodrixMessageBoxMid box(Q(podrix::kServiceRefusedText), 2, &window);
        box.show();
        ok = Save(box, dir, "box-own-refused-kind-2") && ok;
    }
    {
        auto box = podrix::ui::MakeQuestionBox(&window, Q(podrix::kUpdateCaption),
                                               Q(std::string(podrix::kUpdateQuestion) +
                                                 "http://127.0.0.1:8090/download/podrix-4.2.0"));
        box->show();
        ok = Save(*box, dir, "question-update") && ok;
    }
    ok = SaveSettingsShots(dir, &window, control) && ok;

    // The account forms: choice, registration (empty and counting down), login, warning and
    // both modes of the data question.
    NoAccountHost accountHost;
    {
        podrix::ui::CPodrixSelectForm form(&window);
        ok = SaveForm(form, dir, "form-account-choice") && ok;
    }
    {
        podrix::ui::CPodrixRegFromWindow form(&window, accountHost, control);
        ok = SaveForm(form, dir, "form-registration") && ok;
        form.SetUserName("走路的人们好吗");
        form.SetSendButton("请等待42秒", false);
        form.EnableUserName(false);
        ok = SaveForm(form, dir, "form-registration-countdown") && ok;
    }
    {
        podrix::ui::CPodrixBindFormWindow form(&window, accountHost, control);
        ok = SaveForm(form, dir, "form-login") && ok;
    }
    {
        podrix::ui::CPodrixBindMessageForm form(&window);
        ok = SaveForm(form, dir, "form-rebind-warning") && ok;
    }
    {
        podrix::ui::CPodrixDataSelectForm form(
            QStringLiteral("您的老计步器可能还有数据没有上传，是否先上传老计步器的数据？"), 1,
            podrix::kQuestionKeepData, &window);
        ok = SaveForm(form, dir, "form-data-question-keep") && ok;
    }
    {
        podrix::ui::CPodrixDataSelectForm form(
            QStringLiteral("该计步器上有其他帐号的数据，覆盖还是从明日开始生效？"), 1,
            podrix::kQuestionOverwrite, &window);
        ok = SaveForm(form, dir, "form-data-question-overwrite") && ok;
    }
    {
        podrix::ui::CTipNew tip(Q(podrix::MessageUtf8(246)), 0, &window);
        tip.show();
        ok = Save(tip, dir, "tip-246-kind-0") && ok;
    }
    // The history window over two years of a QS541's readings, the last three days not yet
    // uploaded, with one day's hours chosen; and without any history.
    {
        const std::string file = QDir(dir.filePath("history-shot.sqlite")).path().toStdString();
        std::remove(file.c_str());
        if (auto store = podrix::HistoryStore::Open(file, podrix::HistoryStore::Access::kWrite)) {
            store->Keep(
                podrix::testing::SampleReading("0000AB12CD", "demo", 4, 8000, "20261214", 730, 3));
        }
        podrix::ui::CHistoryWindow history(file, "20261214");
        history.resize(history.minimumSize());
        history.show();
        history.ChooseDay("20261209");
        ok = Save(history, dir, "history") && ok;
        history.ChooseRangeDays(91);
        ok = Save(history, dir, "history-three-months") && ok;
        std::remove(file.c_str());
        podrix::ui::CHistoryWindow empty(file, "20261214");
        empty.resize(empty.minimumSize());
        empty.show();
        ok = Save(empty, dir, "history-empty") && ok;
    }
    return ok ? 0 : 1;
}
