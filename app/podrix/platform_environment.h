// The main dialog's environment on this platform: the port search of the device library,
// port.txt, the reader program's window and process, other programs, and worker threads whose
// end comes back to the Qt event loop of the thread that created this object.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "client/main_environment.h"
#include "platform/peer_window.h"

class QObject;

namespace podrix {

class PlatformMainEnvironment : public IMainEnvironment {
public:
    // `context` lives on the user-interface thread; worker ends are delivered through its event
    // loop. `exitProgram` ends the program with a code.
    PlatformMainEnvironment(QObject* context, std::function<void(int)> exitProgram);
    // Stops the notifier and waits for a running worker.
    ~PlatformMainEnvironment() override;

    bool SerchDeviceswithoutHWND(std::string& port) override;
    std::vector<std::string> PresentPedometerPorts() override;
    bool WritePortFile(const std::string& port) override;
    bool IsReaderRunning() override;
    bool PostToReader(int message) override;
    bool StartReader() override;
    bool StartNotifier() override;
    bool StartUpdater() override;
    bool WriteUpdateMarker(const std::string& dataDir) override;
    void EndFlinter() override;
    bool StartWorker(std::function<int()> body, std::function<void(int)> ended) override;
    void ExitProgram(int code) override;

private:
    void NotifierLoop();

    QObject* m_context;
    std::function<void(int)> m_exitProgram;
    std::unique_ptr<platform::PeerWindow> m_reader;
    std::thread m_worker;

    std::thread m_notifier;
    std::mutex m_notifierMutex;
    std::condition_variable m_notifierWake;
    bool m_notifierStop = false;
    bool m_notifierWaiting = false;
};

}  // namespace podrix
