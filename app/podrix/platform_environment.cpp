#include "app/podrix/platform_environment.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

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
    // The event loop has ended: nothing can be left to it.
    DropReaderWatch(false);
}

void PlatformMainEnvironment::StartRetryTimer(int ms, std::function<void()> fired) {
    if (m_retryTimer == nullptr) {
        m_retryTimer = new QTimer(m_context);
        m_retryTimer->setSingleShot(true);
        // Pauses of minutes need no precision; a coarse timer wakes the program less.
        m_retryTimer->setTimerType(Qt::CoarseTimer);
        QObject::connect(m_retryTimer, &QTimer::timeout, m_context, [this] {
            std::function<void()> due = std::move(m_retryFired);
            m_retryFired = nullptr;
            if (due) due();
        });
    }
    m_retryFired = std::move(fired);
    m_retryTimer->start(ms < 0 ? 0 : ms);
}

void PlatformMainEnvironment::StopRetryTimer() {
    if (m_retryTimer != nullptr) m_retryTimer->stop();
    m_retryFired = nullptr;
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
    // The readers that are new after the start are the one started here: the notifier watches
    // them until the window comes up (other sessions' readers say nothing about this one).
    const std::vector<platform::Pid> before = platform::FindProcesses(kReaderProgram);
    if (!platform::StartSiblingProgram(kReaderProgram)) return false;
    std::vector<platform::Pid> started;
    for (platform::Pid pid : platform::FindProcesses(kReaderProgram)) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) started.push_back(pid);
    }
    std::lock_guard<std::mutex> lock(m_notifierMutex);
    m_startedReaders = std::move(started);
    return true;
}

bool PlatformMainEnvironment::StartedReaderRuns() {
    std::vector<platform::Pid> started;
    {
        std::lock_guard<std::mutex> lock(m_notifierMutex);
        started = m_startedReaders;
    }
    for (platform::Pid pid : platform::FindProcesses(kReaderProgram)) {
        if (std::find(started.begin(), started.end(), pid) != started.end()) return true;
    }
    return false;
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
    // Rounds in a row without a reader process: one that ended before its window came up never
    // answers. A few rounds let a process that is just starting or ending settle.
    constexpr int kRoundsWithoutReader = 3;
    int roundsWithoutReader = 0;
    bool readerGone = false;
    std::unique_lock<std::mutex> lock(m_notifierMutex);
    while (!m_notifierStop) {
        lock.unlock();
        const bool found = reader->Exists();
        if (!found && !StartedReaderRuns()) {
            readerGone = ++roundsWithoutReader >= kRoundsWithoutReader;
        } else {
            roundsWithoutReader = 0;
        }
        if (readerGone) {
            LogMajor("Start-up notifier: podrixCOM ended before its window came up");
            {
                // A reader started for the report below needs a notifier of its own.
                std::lock_guard<std::mutex> relock(m_notifierMutex);
                m_notifierWaiting = false;
            }
            QMetaObject::invokeMethod(
                m_context,
                [this] {
                    if (!m_readerWatchPending) return;
                    std::function<void()> ended = std::move(m_readerEnded);
                    StopWatchingReader();
                    if (ended) ended();
                },
                Qt::QueuedConnection);
        }
        if (found) {
            reader->Send({WM_PEDQS530REPEATREAD, WM_PEDQS530REPEATREAD, 0});
            LogInfo("Start-up notifier: sent WM_PEDQS530REPEATREAD to podrixCOM");
            // A reading is now asked of this reader: a watch waiting for it can begin.
            QMetaObject::invokeMethod(
                m_context,
                [this] {
                    if (m_readerWatchPending) ArmReaderWatch();
                },
                Qt::QueuedConnection);
        }
        lock.lock();
        if (found || readerGone) break;
        m_notifierWake.wait_for(lock, std::chrono::milliseconds(100));
    }
    m_notifierWaiting = false;
}

void PlatformMainEnvironment::WatchReader(std::function<void()> ended) {
    StopWatchingReader();
    m_readerEnded = std::move(ended);
    bool notifierWaiting;
    {
        std::lock_guard<std::mutex> lock(m_notifierMutex);
        notifierWaiting = m_notifierWaiting;
    }
    // A reader just started has no window yet; its process is known once the notifier has
    // reached it.
    if (notifierWaiting) {
        m_readerWatchPending = true;
        return;
    }
    ArmReaderWatch();
}

void PlatformMainEnvironment::ArmReaderWatch() {
    m_readerWatchPending = false;
    const unsigned generation = m_readerWatchGeneration;
    if (std::optional<platform::Pid> pid = m_reader->ProcessId()) {
        m_readerProcess = platform::ProcessWatch::Open(*pid);
    }
    if (!m_readerProcess) {
        LogMajor("podrixCOM's window is gone: the reading asked of it cannot come");
        QMetaObject::invokeMethod(
            m_context, [this, generation] { ReaderEnded(generation); }, Qt::QueuedConnection);
        return;
    }
    LogInfo("Watching podrixCOM (pid %d) until it answers",
            static_cast<int>(m_readerProcess->Id()));
    if (m_readerProcess->Ended().IsValid()) {
        m_readerEndNotifier = new platform::EventNotifier(m_readerProcess->Ended());
        QObject::connect(m_readerEndNotifier, &platform::EventNotifier::activated, m_context,
                         [this, generation] { ReaderEnded(generation); });
    } else {
        // No process descriptor on this system: a check every second, only during a reading.
        m_readerPoll = new QTimer();
        QObject::connect(m_readerPoll, &QTimer::timeout, m_context, [this, generation] {
            if (m_readerProcess && m_readerProcess->HasEnded()) ReaderEnded(generation);
        });
        m_readerPoll->start(1000);
    }
}

void PlatformMainEnvironment::ReaderEnded(unsigned generation) {
    if (generation != m_readerWatchGeneration || !m_readerEnded) return;
    LogMajor("podrixCOM ended during a reading");
    std::function<void()> ended = std::move(m_readerEnded);
    StopWatchingReader();
    ended();
}

void PlatformMainEnvironment::StopWatchingReader() {
    DropReaderWatch(true);
}

void PlatformMainEnvironment::DropReaderWatch(bool byEventLoop) {
    ++m_readerWatchGeneration;
    m_readerEnded = nullptr;
    m_readerWatchPending = false;
    // Possibly called from their own signal: then disabled now and deleted by the event loop.
    if (m_readerEndNotifier != nullptr) {
        m_readerEndNotifier->setEnabled(false);
        if (byEventLoop) {
            m_readerEndNotifier->deleteLater();
        } else {
            delete m_readerEndNotifier;
        }
        m_readerEndNotifier = nullptr;
    }
    if (m_readerPoll != nullptr) {
        m_readerPoll->stop();
        if (byEventLoop) {
            m_readerPoll->deleteLater();
        } else {
            delete m_readerPoll;
        }
        m_readerPoll = nullptr;
    }
    m_readerProcess.reset();
}

bool PlatformMainEnvironment::UpdaterInstalled() {
    const std::string folder = platform::OwnProgramFolder();
    if (folder.empty()) return false;
    // Named as on Windows, or without ".exe" as programs are here.
    std::string name = kUpdaterProgram;
    for (const std::string& candidate : {name, name.substr(0, name.size() - 4)}) {
        if (::access((folder + "/" + candidate).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string PlatformMainEnvironment::DataFolderProblem() {
    if (g_AppDataDir.empty()) return {};
    const std::string folder = g_AppDataDir + "/data";
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return {};  // no folder: not a disk matter
    if ((fs.f_flag & ST_RDONLY) != 0) return folder + ": " + std::strerror(EROFS);
    // A reading's files take some kilobytes; a small file written and removed again tells
    // whether they fit (free-block counts miss quotas and reserved blocks).
    constexpr size_t kProbeBytes = 64 * 1024;
    const std::string probe = folder + "/.podrix-space-check";
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return folder + ": " + std::strerror(errno);
    const std::vector<char> zeros(kProbeBytes, '\0');
    int error = 0;
    size_t written = 0;
    while (written < zeros.size() && error == 0) {
        const ssize_t n = ::write(fd, zeros.data() + written, zeros.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n == 0) {
            error = ENOSPC;
        }
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    ::unlink(probe.c_str());
    return error == 0 ? std::string() : folder + ": " + std::strerror(error);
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
