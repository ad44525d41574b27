// What the reader program's window reaches on this machine: the main program's process, the
// port search, and worker threads whose end is handed back to the Qt event loop.
//
// Thread safety: the event-loop thread only; `ended` runs there after the worker thread joined.
#pragma once

#include <QObject>
#include <functional>
#include <thread>

#include "reader/com_dialog.h"

namespace podrix::reader {

class QtReaderHost : public ReaderHost {
public:
    QtReaderHost() = default;
    // Waits for a running worker: the reading's device and files must not be left half-done.
    ~QtReaderHost() override;

    bool IsMainProgramRunning() override;
    bool StartMainProgram() override;
    bool SerchDeviceswithoutHWND(std::string& portText, int& modelType) override;
    std::vector<std::string> PresentPedometerPorts() override;
    bool StartWorker(std::function<void()> work, std::function<void()> ended) override;

private:
    QObject m_context;  // lives on the event-loop thread: the worker's end is queued to it
    std::thread m_worker;
};

}  // namespace podrix::reader
