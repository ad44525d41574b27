// The main dialog's environment on this platform: the port search of the device library,
// port.txt, the reader program's window and process, other programs, and worker threads whose
// end comes back to the Qt event loop of the thread that created this object. The reader
// program is watched through a process descriptor that the event loop polls with the rest.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/main_environment.h"
#include "platform/peer_window.h"
#include "platform/processes.h"
#include "platform/qt/event_notifier.h"

class QObject;
class QTimer;

namespace podrix {

class PlatformMainEnvironment : public IMainEnvironment {
public:
    // `context` lives on the user-interface thread; worker ends are delivered through its event
    // loop. `exitProgram` ends the program with a code.
    PlatformMainEnvironment(QObject* context, std::function<void(int)> exitProgram);
    // Stops the notifier and the reader watch and waits for a running worker.
    ~PlatformMainEnvironment() override;

    bool SerchDeviceswithoutHWND(std::string& port) override;
    std::vector<std::string> PresentPedometerPorts() override;
    bool WritePortFile(const std::string& port) override;
    bool IsReaderRunning() override;
    bool PostToReader(int message) override;
    bool StartReader() override;
    bool StartNotifier() override;
    void WatchReader(std::function<void()> ended) override;
    void StopWatchingReader() override;
    bool UpdaterInstalled() override;
    bool StartUpdater() override;
    std::string DataFolderProblem() override;
    bool WriteUpdateMarker(const std::string& dataDir) override;
    void EndFlinter() override;
    bool StartWorker(std::function<int()> body, std::function<void(int)> ended) override;
    void StartRetryTimer(int ms, std::function<void()> fired) override;
    void StopRetryTimer() override;
    void ExitProgram(int code) override;

private:
    void NotifierLoop();
    // Whether a reader this program started last still runs (any thread).
    bool StartedReaderRuns();
    // Watches the process of the reader's window now; reports the end when there is none.
    void ArmReaderWatch();
    void ReaderEnded(unsigned generation);
    // Ends the watch; `byEventLoop`: its Qt objects are deleted by the event loop.
    void DropReaderWatch(bool byEventLoop);

    // The reader watch; everything here is used on the user-interface thread only.
    std::function<void()> m_readerEnded;
    unsigned m_readerWatchGeneration = 0;  // a report queued for an earlier watch is dropped
    bool m_readerWatchPending = false;     // armed when the notifier has reached the window
    std::unique_ptr<platform::ProcessWatch> m_readerProcess;
    platform::EventNotifier* m_readerEndNotifier = nullptr;
    QTimer* m_readerPoll = nullptr;  // only where no process descriptor exists

    QObject* m_context;
    std::function<void(int)> m_exitProgram;
    // The retry timer: a single-shot child of m_context, made on first use.
    QTimer* m_retryTimer = nullptr;
    std::function<void()> m_retryFired;
    std::unique_ptr<platform::PeerWindow> m_reader;
    std::thread m_worker;

    std::thread m_notifier;
    std::mutex m_notifierMutex;
    std::condition_variable m_notifierWake;
    bool m_notifierStop = false;
    bool m_notifierWaiting = false;
    std::vector<platform::Pid> m_startedReaders;  // by the last StartReader; guarded as above
};

}  // namespace podrix
