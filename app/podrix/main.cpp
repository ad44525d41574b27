// podrix: the main program. It owns the user, the server conversation about the pedometer's
// data and the display; the reader program podrixCOM owns the pedometer.
//
//   podrix [--headless] [--once] [--timeout SECONDS] [--tray] [--state-lines]
//          [--screenshot FILE] [--change-account] | --help | --version
//
// With a display (X11 or Wayland, or a Qt platform named in QT_QPA_PLATFORM) the main window
// shows what happens; without one, or with --headless, the console view prints it. The window
// prints the console's lines as well, so scripts read the same output either way.

#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/podrix/platform_environment.h"
#include "app/podrix/real_services.h"
#include "app/podrix/terminal_answers.h"
#include "client/account_host.h"
#include "client/console_account_forms.h"
#include "client/console_view.h"
#include "client/control/podrix_control.h"
#include "client/forms/settings/settings_backends.h"
#include "client/history_commands.h"
#include "client/main_commands.h"
#include "client/main_messages.h"
#include "client/podrix_app.h"
#include "client/podrix_dlg.h"
#include "foundation/codepage_check.h"
#include "foundation/env_utils.h"
#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "foundation/program_version.h"
#include "net/message/podrix_message.h"
#include "platform/peer_window.h"
#include "platform/qt/message_window.h"
#include "platform/qt/program_events.h"
#include "platform/termination_requests.h"
#include "store/history/history_store.h"
#include "ui/forms/account/account_windows.h"
#include "ui/forms/settings/settings_hub_window.h"
#include "ui/forms/settings/time_settings_window.h"
#include "ui/history/history_window.h"
#include "ui/main_window/podrix_main_window.h"
#include "ui/main_window/server_calls.h"
#include "ui/widgets/desktop_notifier.h"
#include "ui/widgets/simple_tray.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: the D-Bus library keeps a buffer of the session connection (the tray icon's)
// until the process ends; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
#endif

namespace {

struct Options {
    bool headless = false;
    bool once = false;
    int timeoutSeconds = 0;
    bool stateLines = false;
    bool tray = false;
    std::string screenshot;
    bool changeAccount = false;
};

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: podrix [--headless] [--once] [--timeout SECONDS] [--tray]\n"
                 "              [--state-lines] [--screenshot FILE] [--change-account]\n"
                 "       podrix --history [--serial SERIAL]\n"
                 "       podrix --export-history FILE [--serial SERIAL] [--hours]\n"
                 "  --headless         console view even with a display: one line per\n"
                 "                     animation, message box and status change; questions are\n"
                 "                     answered as cancelled, except the account forms of a\n"
                 "                     new pedometer, asked at the terminal when there is one\n"
                 "  --once             end after the first finished reading cycle: exit status 0\n"
                 "                     when the upload succeeded, 1 when it did not\n"
                 "  --timeout SECONDS  end with exit status 3 when no cycle finished in time\n"
                 "  --tray             window: start hidden in the notification area (at login);\n"
                 "                     where the desktop has none, the window shows as usual\n"
                 "  --state-lines      window: a line \"window: ...\" after each change of what\n"
                 "                     it shows (visibility, animation, upload button, user line)\n"
                 "  --screenshot FILE  window: saves it as a PNG file a second after each\n"
                 "                     finished cycle\n"
                 "  --change-account   console at a terminal: after the first finished cycle,\n"
                 "                     moves the pedometer to another account (the warning,\n"
                 "                     the account choice, registration or login)\n"
                 "  --history          prints the last five weeks kept in the history (date,\n"
                 "                     steps, goal reached, uploaded) and ends\n"
                 "  --export-history FILE [--serial SERIAL] [--hours]\n"
                 "                     writes the history (one row a day, or an hour with\n"
                 "                     --hours; one pedometer with --serial) to FILE as CSV or\n"
                 "                     JSON by its extension and ends: 0 written, 1 nothing\n"
                 "                     kept, 2 usage error, 4 FILE not written\n"
                 "  --help             this text\n"
                 "  --version          the program's version\n");
}

// What the command line asks for; `error` says what is wrong with it.
enum class Parsed { kRun, kHelp, kVersion, kBad };

Parsed ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return Parsed::kHelp;
        } else if (arg == "--version") {
            return Parsed::kVersion;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--once") {
            options.once = true;
        } else if (arg == "--timeout") {
            if (i + 1 >= argc) return error = "--timeout needs SECONDS", Parsed::kBad;
            char* end = nullptr;
            const char* text = argv[++i];
            long value = std::strtol(text, &end, 10);
            if (end == text || *end != '\0' || value <= 0 || value > 86400) {
                error = std::string("--timeout: '") + text +
                        "' is not a number of seconds from 1 to 86400";
                return Parsed::kBad;
            }
            options.timeoutSeconds = static_cast<int>(value);
        } else if (arg == "--tray") {
            options.tray = true;
        } else if (arg == "--state-lines") {
            options.stateLines = true;
        } else if (arg == "--change-account") {
            options.changeAccount = true;
        } else if (arg == "--screenshot") {
            if (i + 1 >= argc) return error = "--screenshot needs FILE", Parsed::kBad;
            options.screenshot = argv[++i];
        } else {
            error = "unknown switch '" + arg + "'";
            return Parsed::kBad;
        }
    }
    return Parsed::kRun;
}

// Whether a display can be reached: a Qt platform named outright, a Wayland socket, or an X
// display (a local one only when its socket exists). Qt ends the program when it cannot open the
// display it is given, so an unreachable one means the console view.
bool HasDisplay() {
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v != nullptr ? v : "");
    };
    if (!env("QT_QPA_PLATFORM").empty()) return true;
    const std::string wayland = env("WAYLAND_DISPLAY");
    if (!wayland.empty()) {
        const std::string path =
            wayland[0] == '/' ? wayland : env("XDG_RUNTIME_DIR") + "/" + wayland;
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return true;
    }
    const std::string x = env("DISPLAY");
    if (x.empty()) return false;
    if (x[0] != ':') return true;  // a remote or forwarded display: Qt finds out
    const std::string number = x.substr(1, x.find('.') - 1);
    std::error_code ec;
    return std::filesystem::exists("/tmp/.X11-unix/X" + number, ec);
}

bool DisplayNamed() {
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

// One answer line from the terminal after the line "ask <prompt>"; the answer to a secret
// question is not echoed. nullopt at the end of input or once the program is ending.
std::optional<std::string> AskAtTerminal(podrix::ConsoleView& console,
                                         podrix::TerminalAnswers& terminal,
                                         const std::string& prompt, bool secret) {
    if (terminal.Abandoned()) return std::nullopt;
    console.Line("ask " + prompt);
    return terminal.ReadLine(secret);
}

}  // namespace

int main(int argc, char** argv) {
    // The history switches only read the history file: no lock, no window, no reader.
    if (podrix::NamesHistorySwitch(argc, argv)) {
        podrix::CPodrixApp::PrepareLogging();
        return podrix::RunHistorySwitches(argc, argv, podrix::HistoryFilePath(),
                                          podrix::TimeStamp14().substr(0, 8), stdout, stderr);
    }
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
        case Parsed::kHelp:
            Usage(stdout);
            return 0;
        case Parsed::kVersion:
            podrix::PrintVersion("podrix");
            return 0;
        case Parsed::kBad:
            return podrix::UsageError("podrix", error);
        case Parsed::kRun:
            break;
    }
    // Without its code page no file, log line or request could be read: every plug would be
    // ignored without a word.
    if (!podrix::CodePageKnown()) return podrix::UnknownCodePage("podrix");
    // The clock line goes out before anything else the program does, as the logger's first
    // line (after the switches, so --help and --version print nothing but their answer).
    podrix::LogProgramClock();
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

    const bool windowMode = !options.headless && HasDisplay();
    std::unique_ptr<QCoreApplication> qapp;
    if (windowMode) {
        // On X11 each shared-memory paint of the animation comes back as a completion event that
        // wakes a second thread; the window's few changed pixels go as well over the socket.
        if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
        auto gui = std::make_unique<QApplication>(argc, argv);
        // The window hides in the notification area; only the tray's exit command ends us.
        gui->setQuitOnLastWindowClosed(false);
        qapp = std::move(gui);
    } else {
        qapp = std::make_unique<QCoreApplication>(argc, argv);
    }
    podrix::ConsoleView console(stdout);
    if (!options.headless && !windowMode) {
        console.Line(DisplayNamed() ? "the display cannot be reached: running headless"
                                    : "no display: running headless");
    }

    int exitCode = 0;
    bool loopRunning = false;
    bool exitRequested = false;
    // A console form waiting for its answer keeps the event loop running, so ending the program
    // (Ctrl-C, SIGTERM, --timeout) reaches it; the first request to end wins.
    podrix::TerminalAnswers terminal(STDIN_FILENO);
    auto exitProgram = [&](int code) {
        if (exitRequested) return;
        exitCode = code;
        exitRequested = true;
        terminal.Abandon();
        if (loopRunning) QCoreApplication::exit(code);
    };

    ConsoleDesktop consoleDesktop(console);
    // The window opens pages in the user's browser; the console only names them.
    auto pedometer = podrix::MakeRealPedometerAccess();
    auto browserDesktop = podrix::MakeRealDesktop();
    podrix::CPodrixControl control(nullptr, pedometer.get(),
                                   windowMode ? browserDesktop.get() : &consoleDesktop);
    control.SetMainWindowSender([](int message) {
        auto self = podrix::platform::OpenPeerWindow(podrix::platform::kMainWindowCaption);
        self->Send({static_cast<std::uint32_t>(message), 0, 0});
    });
    podrix::PlatformMainEnvironment env(qapp.get(), exitProgram);

    // The window and its commands exist only with a display.
    std::unique_ptr<podrix::ServerBackgroundCalls> serverCalls;
    std::unique_ptr<podrix::CMainWindowCommands> commands;
    std::unique_ptr<podrix::ui::DBusDesktopNotifier> notifier;  // outlives the window
    std::unique_ptr<podrix::CPodrixMainWindow> window;
    std::unique_ptr<podrix::ui::CHistoryWindow> historyWindow;  // made on first use
    podrix::CPodrixDlg* dlgForWindow = nullptr;
    auto onCycleFinished = [&](bool uploaded) {
        if (!options.once) return;
        exitProgram(uploaded ? 0 : 1);
    };
    // What the settings forms reach: the pedometer through the device library, the server through
    // the control object's messaging object. The rebind warning is connected below, once the
    // account forms' host exists.
    auto settingsDevice = podrix::MakeDeviceLibrarySettings();
    // In the window the network calls run on a worker, so a form never freezes for a time-out.
    auto settingsServer =
        podrix::WithNetworkCallsAside(podrix::MakeMessageSettingsServer(control),
                                      windowMode ? podrix::RunAside([](std::function<int()> call) {
                                          return podrix::ui::RunWorkerWithEvents(std::move(call));
                                      })
                                                 : podrix::RunAside());
    podrix::ui::SettingsContext settingsContext;
    settingsContext.control = &control;
    settingsContext.device = settingsDevice.get();
    settingsContext.server = settingsServer.get();
    settingsContext.postToReader = [&env](int message) { return env.PostToReader(message); };
    settingsContext.reloadProxy = [&control] {
        if (CPodrixMessage* m = control.Message()) m->LoadProxySettings();
    };
    if (windowMode) {
        serverCalls = std::make_unique<podrix::ServerBackgroundCalls>(control, qapp.get());
        commands = std::make_unique<podrix::CMainWindowCommands>(control, *serverCalls);
        podrix::CPodrixMainWindow::Handlers handlers;
        handlers.upload = [&] {
            if (dlgForWindow != nullptr) dlgForWindow->OnBnClickedUploadData();
        };
        handlers.exitProgram = [&] { exitProgram(0); };
        handlers.endDialog = [&](int result) { exitProgram(result); };
        handlers.cycleFinished = [&](bool uploaded, const std::string&) {
            if (options.screenshot.empty()) {
                onCycleFinished(uploaded);
                return;
            }
            // A second later, so the picture has played a little of its animation.
            QTimer::singleShot(1000, [&, uploaded] {
                const QString path = QString::fromStdString(options.screenshot);
                console.Line(window->SaveScreenshot(path)
                                 ? "screenshot: " + options.screenshot
                                 : "screenshot not written: " + options.screenshot);
                onCycleFinished(uploaded);
            });
        };
        if (options.stateLines) handlers.stateLine = [&](const std::string& l) { console.Line(l); };
        handlers.openSettings = [&](QWidget* parent) {
            podrix::ui::CPodrixSettingFormWindow hub(settingsContext, parent);
            if (dlgForWindow != nullptr) {
                dlgForWindow->RunForm([&hub] { hub.Run(); });
            } else {
                hub.Run();
            }
        };
        handlers.openHistory = [&] {
            if (!historyWindow) {
                historyWindow =
                    std::make_unique<podrix::ui::CHistoryWindow>(podrix::HistoryFilePath());
            } else {
                historyWindow->Reload();
            }
            historyWindow->showNormal();
            historyWindow->raise();
            historyWindow->activateWindow();
        };
        handlers.openTimeSetForm = [&](QWidget* parent) {
            podrix::ui::CDlgTimeSetWindow form(settingsContext, parent);
            form.Run();
            return true;
        };
        window =
            std::make_unique<podrix::CPodrixMainWindow>(*commands, std::move(handlers), &console);
        settingsContext.mainDialog = window.get();
        notifier = std::make_unique<podrix::ui::DBusDesktopNotifier>();
        window->SetNotifier(notifier.get());
    }
    podrix::IMainView& view = window ? static_cast<podrix::IMainView&>(*window)
                                     : static_cast<podrix::IMainView&>(console);
    podrix::CPodrixDlg dlg(view, env, control);
    // The history is kept on the worker; its one message is shown on this thread.
    control.SetHistoryNoticeSender([&view, app = qapp.get()](const std::string& text) {
        QMetaObject::invokeMethod(
            app, [&view, text] { view.ShowSystemBox(text); }, Qt::QueuedConnection);
    });
    dlgForWindow = &dlg;

    // The account forms' host: the window keeps its events running while the service answers;
    // the console waits.
    podrix::ControlAccountHost::Hooks accountHooks;
    if (window) {
        accountHooks.runWorker = [](std::function<int()> body) {
            return podrix::ui::RunWorkerWithEvents(std::move(body));
        };
        accountHooks.closeSettingsWindows = [] { podrix::ui::CloseSettingsWindows(); };
    }
    accountHooks.writeTargets = [](int port, const DAY3NIGHT4& targets) {
        return podrix::WritePedometerTargets(port, targets);
    };
    accountHooks.openTimeSetForm = [&view] { return view.OpenTimeSetForm(); };
    accountHooks.showAnimation = [&view](int gif) { view.ShowAnimation(gif); };
    accountHooks.refreshUserLine = [&dlg] { dlg.OnUserLine(); };
    podrix::ControlAccountHost accountHost(control, std::move(accountHooks));
    if (window) {
        window->SetAccountChoiceOpener(
            [&] { podrix::ui::OpenAccountChoice(window.get(), accountHost, control); });
        settingsContext.openBindMessageForm = [&](QWidget* hub) {
            podrix::ui::OpenRebindWarning(hub, accountHost, control);
        };
    }
    // A person at the terminal answers the account forms; otherwise they are cancelled.
    const bool personAtTerminal = !window && ::isatty(STDIN_FILENO) == 1;
    auto runConsoleForms = [&](podrix::AccountForm first) {
        podrix::ConsoleAccountForms forms(
            console, accountHost, control, [&](const std::string& prompt, bool secret) {
                return AskAtTerminal(console, terminal, prompt, secret);
            });
        podrix::RunAccountForms(forms, first);
    };
    if (personAtTerminal) {
        console.SetAccountChoiceHandler([&] { runConsoleForms(podrix::AccountForm::kChoice); });
    }
    bool changeAccountPending = options.changeAccount;
    if (changeAccountPending && !personAtTerminal) {
        console.Line("--change-account needs a person at a terminal: not offered");
        changeAccountPending = false;
    }

    console.SetEndDialogHandler([&](int result) { exitProgram(result); });
    if (!window) {
        console.SetCycleFinishedHandler([&](bool uploaded) {
            // The console's "更换帐号": once the pedometer's data is known, as in the window.
            if (changeAccountPending && podrix::HasPedometerData(control)) {
                changeAccountPending = false;
                control.m_UploadSuccess = 0;
                runConsoleForms(podrix::AccountForm::kWarning);
                uploaded = control.m_UploadSuccess != 0;
            }
            onCycleFinished(uploaded);
        });
    }

    podrix::platform::MessageWindow messageWindow(
        podrix::platform::kMainWindowCaption, [&dlg](const podrix::platform::WindowMessage& m) {
            return static_cast<std::int64_t>(dlg.OnMessage(static_cast<int>(m.message),
                                                           static_cast<long>(m.wParam),
                                                           static_cast<long>(m.lParam)));
        });
    if (!messageWindow.Listen()) {
        console.Line("the main window's message socket could not be opened: " +
                     messageWindow.ListenFailure());
        return 1;
    }

    podrix::platform::DeviceNotifications devices;
    if (!devices.Start([&dlg](podrix::platform::DeviceEvent::Kind kind) {
            dlg.OnDeviceChange(kind == podrix::platform::DeviceEvent::Kind::kArrival
                                   ? podrix::kDbtDeviceArrival
                                   : podrix::kDbtDeviceRemoveComplete);
        })) {
        console.Line("pedometers plugged in later are not noticed: no device notifications");
    }

    podrix::platform::TerminationWatch termination(std::move(terminationRequests),
                                                   [&] { exitProgram(0); });
    if (options.timeoutSeconds > 0) {
        QTimer::singleShot(options.timeoutSeconds * 1000, [&] {
            console.Line("timeout: no reading cycle finished");
            exitProgram(3);
        });
    }

    dlg.OnInitDialog();
    if (exitRequested) return exitCode;
    if (window && !(options.tray && window->Tray().Available())) window->show();
    loopRunning = true;
    int result = qapp->exec();
    loopRunning = false;
    // A request to end that came while a form was open has already left the loop once.
    if (exitRequested) result = exitCode;
    podrix::LogInfo("podrix ends (%d)", result);
    return result;
}
