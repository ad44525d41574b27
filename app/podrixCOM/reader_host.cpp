#include "app/podrixCOM/reader_host.h"

#include <QMetaObject>
#include <exception>
#include <utility>

#include "device/port_search.h"
#include "foundation/logging.h"
#include "platform/peer_window.h"
#include "platform/processes.h"

namespace podrix::reader {
namespace {

// The main program as the Windows programs name it; the comparison ignores ".exe" and case.
constexpr char kMainProgram[] = "podrix.exe";

}  // namespace

QtReaderHost::~QtReaderHost() {
    if (m_worker.joinable()) m_worker.join();
}

bool QtReaderHost::IsMainProgramRunning() {
    // This session's main program: its window answers in our runtime folder, or (while it is
    // still starting, before its window listens) a process of that name runs in this session.
    // The same user's podrix in another session neither reads for us nor keeps our data folder.
    return platform::OpenPeerWindow(platform::kMainWindowCaption)->Exists() ||
           platform::IsProcessRunning(kMainProgram);
}

bool QtReaderHost::StartMainProgram() {
    return platform::StartSiblingProgram(kMainProgram);
}

bool QtReaderHost::SerchDeviceswithoutHWND(std::string& portText, int& modelType) {
    char port[16] = {};
    int model = 0;
    if (!::SerchDeviceswithoutHWND(port, model)) return false;
    portText = port;
    modelType = model;
    return true;
}

std::vector<std::string> QtReaderHost::PresentPedometerPorts() {
    return ListPresentPedometerPorts();
}

bool QtReaderHost::StartWorker(std::function<void()> work, std::function<void()> ended) {
    if (m_worker.joinable()) m_worker.join();  // a finished one whose end was already handled
    try {
        m_worker = std::thread([this, work = std::move(work), ended = std::move(ended)]() mutable {
            work();
            QMetaObject::invokeMethod(
                &m_context,
                [this, ended = std::move(ended)] {
                    if (m_worker.joinable()) m_worker.join();
                    ended();
                },
                Qt::QueuedConnection);
        });
    } catch (const std::exception& e) {
        LogMajor("Worker thread not started: %s", e.what());
        return false;
    }
    return true;
}

}  // namespace podrix::reader
