// podrix: the main program. It owns the user, the server conversation about the pedometer's
// data and the display; the reader program podrixCOM owns the pedometer.
//
//   podrix [--headless] [--once] [--timeout SECONDS]
//
// The window is not built yet, so podrix always runs with the console view for now.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/podrix/platform_environment.h"
#include "app/podrix/real_services.h"
#include "client/console_view.h"
#include "client/control/log_text.h"
#include "client/control/podrix_control.h"
#include "client/main_messages.h"
#include "client/podrix_app.h"
#include "client/podrix_dlg.h"
#include "foundation/logging.h"
#include "platform/peer_window.h"
#include "platform/qt/message_window.h"
#include "platform/qt/program_events.h"
#include "platform/termination_requests.h"

namespace {

// The clock line goes out before anything else, as the logger's first line.
const bool g_clockLogged = (podrix::LogProgramClock(), true);

struct Options {
    bool headless = false;
    bool once = false;
    int timeoutSeconds = 0;
};

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: podrix [--headless] [--once] [--timeout SECONDS]\n"
                 "  --headless         console view: one line per animation, message box and\n"
                 "                     status change; questions are answered as cancelled\n"
                 "  --once             end after the first finished reading cycle: exit status 0\n"
                 "                     when the upload succeeded, 1 when it did not\n"
                 "  --timeout SECONDS  end with exit status 3 when no cycle finished in time\n");
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--once") {
            options.once = true;
        } else if (arg == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (end == nullptr || *end != '\0' || value <= 0 || value > 86400) return false;
            options.timeoutSeconds = static_cast<int>(value);
        } else {
            return false;
        }
    }
    return true;
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}

// The desktop of the console view: web pages are named, not opened.
class ConsoleDesktop : public podrix::IDesktop {
public:
    explicit ConsoleDesktop(podrix::ConsoleView& view) : m_view(view) {}
    std::string DefaultBrowser() override { return {}; }
    bool OpenWithProgram(const std::string&, const std::string& url) override {
        return OpenWithDesktop(url);
    }
    bool OpenWithDesktop(const std::string& url) override {
        m_view.Line("web page: " + podrix::UrlForLog(url) + " (not opened at the console)");
        return true;
    }

private:
    podrix::ConsoleView& m_view;
};

}  // namespace

int main(int argc, char** argv) {
    (void)g_clockLogged;
    Options options;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        Usage(stdout);
        return 0;
    }
    if (!ParseOptions(argc, argv, options)) {
        Usage(stderr);
        return 2;
    }
    podrix::platform::IgnoreBrokenConnections();
    // Requests to end the program end the event loop, so the lock and the window are given back.
    std::unique_ptr<podrix::platform::TerminationRequests> terminationRequests =
        podrix::platform::TerminationRequests::Catch();

    podrix::CPodrixApp::PrepareLogging();
    podrix::CPodrixApp app;
    if (app.InitInstance() == podrix::CPodrixApp::Start::kSecondCopy) {
        std::printf("podrix already runs; its window was asked to show itself\n");
        return 0;
    }

    QCoreApplication qapp(argc, argv);
    podrix::ConsoleView view(stdout);
    if (!options.headless) {
        view.Line(HasDisplay() ? "the window is not built yet: running headless"
                               : "no display: running headless");
    }

    int exitCode = 0;
    bool loopRunning = false;
    bool exitRequested = false;
    auto exitProgram = [&](int code) {
        exitCode = code;
        exitRequested = true;
        if (loopRunning) QCoreApplication::exit(code);
    };

    ConsoleDesktop desktop(view);
    auto pedometer = podrix::MakeRealPedometerAccess();
    podrix::CPodrixControl control(nullptr, pedometer.get(), &desktop);
    control.SetMainWindowSender([](int message) {
        auto self = podrix::platform::OpenPeerWindow(podrix::platform::kMainWindowCaption);
        self->Send({static_cast<std::uint32_t>(message), 0, 0});
    });
    podrix::PlatformMainEnvironment env(&qapp, exitProgram);
    podrix::CPodrixDlg dlg(view, env, control);

    view.SetEndDialogHandler([&](int result) { exitProgram(result); });
    view.SetCycleFinishedHandler([&](bool uploaded) {
        if (options.once) exitProgram(uploaded ? 0 : 1);
    });

    podrix::platform::MessageWindow window(
        podrix::platform::kMainWindowCaption, [&dlg](const podrix::platform::WindowMessage& m) {
            return static_cast<std::int64_t>(dlg.OnMessage(static_cast<int>(m.message),
                                                           static_cast<long>(m.wParam),
                                                           static_cast<long>(m.lParam)));
        });
    if (!window.Listen()) {
        view.Line("the main window's message socket could not be opened; see the log");
        return 1;
    }

    podrix::platform::DeviceNotifications devices;
    if (!devices.Start([&dlg](podrix::platform::DeviceEvent::Kind kind) {
            dlg.OnDeviceChange(kind == podrix::platform::DeviceEvent::Kind::kArrival
                                   ? podrix::kDbtDeviceArrival
                                   : podrix::kDbtDeviceRemoveComplete);
        })) {
        view.Line("pedometers plugged in later are not noticed: no device notifications");
    }

    podrix::platform::TerminationWatch termination(std::move(terminationRequests),
                                                   [&] { exitProgram(0); });
    if (options.timeoutSeconds > 0) {
        QTimer::singleShot(options.timeoutSeconds * 1000, [&] {
            view.Line("timeout: no reading cycle finished");
            exitProgram(3);
        });
    }

    dlg.OnInitDialog();
    if (exitRequested) return exitCode;
    loopRunning = true;
    const int result = qapp.exec();
    loopRunning = false;
    podrix::LogInfo("podrix ends (%d)", result);
    return result;
}
