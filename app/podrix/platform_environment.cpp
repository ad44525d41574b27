#include "app/podrix/platform_environment.h"

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <system_error>

#include "client/globals.h"
#include "client/main_messages.h"
#include "device/port_search.h"
#include "foundation/logging.h"
#include "platform/processes.h"
#include "store/side_files.h"

namespace podrix {

PlatformMainEnvironment::PlatformMainEnvironment(QObject* context,
                                                 std::function<void(int)> exitProgram)
    : m_context(context),
      m_exitProgram(std::move(exitProgram)),
      m_reader(platform::OpenPeerWindow(platform::kReaderWindowCaption)) {}

PlatformMainEnvironment::~PlatformMainEnvironment() {
    {
        std::lock_guard<std::mutex> lock(m_notifierMutex);
        m_notifierStop = true;
    }
    m_notifierWake.notify_all();
    if (m_notifier.joinable()) m_notifier.join();
    if (m_worker.joinable()) m_worker.join();
}

bool PlatformMainEnvironment::SerchDeviceswithoutHWND(std::string& port) {
    char text[16] = {};
    if (!::SerchDeviceswithoutHWND(text)) return false;
    port = text;
    return true;
}

std::vector<std::string> PlatformMainEnvironment::PresentPedometerPorts() {
    return ListPresentPedometerPorts();
}

bool PlatformMainEnvironment::WritePortFile(const std::string& port) {
    if (g_AppDataDir.empty()) return false;
    return podrix::WritePortFile(g_AppDataDir, port);
}

bool PlatformMainEnvironment::IsReaderRunning() {
    // A copy of this user's reader counts only when its window answers in this runtime
    // folder: another session's reader cannot be asked to read.
    return platform::IsProcessRunning(kReaderProgram) && m_reader->Exists();
}

bool PlatformMainEnvironment::PostToReader(int message) {
    const auto number = static_cast<std::uint32_t>(message);
    return m_reader->Post({number, number, 0});
}

bool PlatformMainEnvironment::StartReader() {
    return platform::StartSiblingProgram(kReaderProgram);
}

bool PlatformMainEnvironment::StartNotifier() {
    std::lock_guard<std::mutex> lock(m_notifierMutex);
    // One notifier is enough: it reads port.txt's latest port when it sends.
    if (m_notifierWaiting) return true;
    if (m_notifier.joinable()) m_notifier.join();
    try {
        m_notifierWaiting = true;
        m_notifier = std::thread([this] { NotifierLoop(); });
    } catch (const std::system_error& e) {
        m_notifierWaiting = false;
        LogMajor("The start-up notifier thread could not be created: %s", e.what());
        return false;
    }
    return true;
}

void PlatformMainEnvironment::NotifierLoop() {
    std::unique_ptr<platform::PeerWindow> reader =
        platform::OpenPeerWindow(platform::kReaderWindowCaption);
    std::unique_lock<std::mutex> lock(m_notifierMutex);
    while (!m_notifierStop) {
        lock.unlock();
        const bool found = reader->Exists();
        if (found) {
            reader->Send({WM_PEDQS530REPEATREAD, WM_PEDQS530REPEATREAD, 0});
            LogInfo("Start-up notifier: sent WM_PEDQS530REPEATREAD to podrixCOM");
        }
        lock.lock();
        if (found) break;
        m_notifierWake.wait_for(lock, std::chrono::milliseconds(100));
    }
    m_notifierWaiting = false;
}

bool PlatformMainEnvironment::StartUpdater() {
    return platform::StartSiblingProgram(kUpdaterProgram);
}

bool PlatformMainEnvironment::WriteUpdateMarker(const std::string& dataDir) {
    return podrix::WriteUpdateMarker(dataDir);
}

void PlatformMainEnvironment::EndFlinter() {
    if (platform::EndProcess(kFlinterProgram)) LogInfo("Flinter was asked to end");
}

bool PlatformMainEnvironment::StartWorker(std::function<int()> body,
                                          std::function<void(int)> ended) {
    // The previous worker's end has been delivered, so it is done or about to be.
    if (m_worker.joinable()) m_worker.join();
    try {
        m_worker = std::thread([this, body = std::move(body), ended = std::move(ended)]() mutable {
            const int result = body();
            QMetaObject::invokeMethod(
                m_context,
                [this, result, ended = std::move(ended)] {
                    if (m_worker.joinable()) m_worker.join();
                    ended(result);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error& e) {
        LogMajor("The worker thread could not be created: %s", e.what());
        return false;
    }
    return true;
}

void PlatformMainEnvironment::ExitProgram(int code) {
    m_exitProgram(code);
}

}  // namespace podrix
