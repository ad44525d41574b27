// podrixCOM, the reader program: a background program without a window that owns the
// pedometer. It keeps one copy per user, makes sure the main program runs, watches for
// pedometers being plugged in and pulled out, and reads the pedometer when the main program
// asks (message 1139), posting the outcome back to the main program's window.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/podrixCOM/reader_host.h"
#include "foundation/codepage_check.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "foundation/program_version.h"
#include "platform/folders.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/peer_window.h"
#include "platform/qt/message_window.h"
#include "platform/qt/program_events.h"
#include "platform/termination_requests.h"
#include "reader/com_data.h"
#include "reader/com_dialog.h"

namespace {

constexpr int kLogFileCount = 2;
constexpr int kLogFileBytes = 62914560;

void PrintUsage() {
    std::printf(
        "usage: podrixCOM [--no-start-podrix]\n"
        "  --no-start-podrix  never start the main program podrix (tests)\n"
        "  --help             this text\n"
        "  --version          the program's version\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool startMainProgram = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-start-podrix") == 0) {
            startMainProgram = false;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage();
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            podrix::PrintVersion("podrixCOM");
            return 0;
        } else {
            return podrix::UsageError("podrixCOM", std::string("unknown switch '") + argv[i] + "'");
        }
    }
    // Without its code page no file or request could be read: every plug would be ignored.
    if (!podrix::CodePageKnown()) return podrix::UnknownCodePage("podrixCOM");
    // The program clock line comes first, before any log file is configured.
    podrix::LogProgramClock();

    // A second copy never runs.
    podrix::platform::InstanceLock instance("CPodrixCOMApp");
    if (instance.state() == podrix::platform::InstanceLock::State::kHeldElsewhere) return 0;
    if (!instance.Acquired()) {
        std::fprintf(stderr, "podrixCOM: the instance lock cannot be taken: %s\n",
                     instance.Problem().c_str());
        return 1;
    }

    QCoreApplication app(argc, argv);

    const std::string appDir = podrix::platform::AppDataDir();
    if (appDir.empty()) {
        podrix::LogCp(TRVX::Major, "Can't Open Application Data文件夹");
    } else {
        CPodrixLogger::Instance()->Open((appDir + "/podrixCOM.Newlog").c_str(), kLogFileCount,
                                        kLogFileBytes);
        CPodrixLogger::Instance()->m_level = TRVX::Info;
    }
    if (appDir.empty() || !podrix::platform::MakeFolder(appDir) ||
        !podrix::platform::MakeFolder(podrix::platform::DataDir())) {
        podrix::LogCp(TRVX::Major, "没有找到Application Data文件夹或相关文件夹创建失败");
        return 1;
    }

    podrix::reader::CPodrixCOMData data;
    podrix::reader::QtReaderHost host;
    std::unique_ptr<podrix::platform::PeerWindow> mainWindow =
        podrix::platform::OpenPeerWindow(podrix::platform::kMainWindowCaption);
    podrix::reader::CPodrixCOMDlg::Options options;
    options.appDir = appDir;
    options.startMainProgram = startMainProgram;
    podrix::reader::CPodrixCOMDlg dialog(data, host, *mainWindow, options);

    podrix::platform::MessageWindow window(
        podrix::platform::kReaderWindowCaption,
        [&dialog](const podrix::platform::WindowMessage& message) {
            return dialog.OnWindowMessage(message.message);
        });
    if (!window.Listen()) {
        podrix::LogMajor("podrixCOM window could not be created");
        std::fprintf(stderr, "podrixCOM: its window could not be created: %s\n",
                     window.ListenFailure().c_str());
        return 1;
    }

    podrix::platform::DeviceNotifications devices;
    if (!devices.Start([&dialog](podrix::platform::DeviceEvent::Kind kind) {
            dialog.OnDeviceChange(kind == podrix::platform::DeviceEvent::Kind::kArrival
                                      ? podrix::reader::DeviceChange::kArrival
                                      : podrix::reader::DeviceChange::kRemovalComplete);
        })) {
        podrix::LogMajor("No device notifications: pedometers are read on request only");
    }

    // Requests to end the program end the event loop, so a running reading is finished, not cut.
    podrix::platform::TerminationWatch termination(podrix::platform::TerminationRequests::Catch(),
                                                   [] { QCoreApplication::quit(); });

    dialog.OnInitDialog();
    int code = app.exec();
    podrix::LogInfo("podrixCOM ends");
    return code;
}
