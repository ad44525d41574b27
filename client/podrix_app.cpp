/*
 * Brings the main program up before its window: PrepareLogging opens the log in the user's
 * application folder, and InitInstance takes the single-instance lock. A copy that finds the lock
 * held elsewhere posts a show-window request to the first copy's window, drops its lock object and
 * returns kSecondCopy so that it ends.
 */
#include "client/podrix_app.h"

#include <string>

#include "client/globals.h"
#include "client/main_messages.h"
#include "foundation/logging.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/peer_window.h"

namespace podrix {

void CPodrixApp::PrepareLogging() {
    g_AppDataDir = platform::AppDataDir();
    if (g_AppDataDir.empty()) return;
    if (!platform::FolderExists(g_AppDataDir)) platform::MakeFolder(g_AppDataDir);
    CPodrixLogger* logger = CPodrixLogger::Instance();
    const std::string base = g_AppDataDir + "/" + kMainLogBaseName;
    logger->Open(base.c_str(), kLogFileCount, kLogFileMaxBytes);
    logger->m_level = TRVX::Info;
}

CPodrixApp::Start CPodrixApp::InitInstance() {
    m_lock = std::make_unique<platform::InstanceLock>("CPodrixApp");
    switch (m_lock->state()) {
        case platform::InstanceLock::State::kAcquired:
            return Start::kRun;
        case platform::InstanceLock::State::kUnavailable:
            // Without a runtime folder no copy can find another; run rather than refuse.
            LogMajor("CPodrixApp: no single-instance lock available, running anyway");
            return Start::kRun;
        case platform::InstanceLock::State::kHeldElsewhere:
            break;
    }
    std::unique_ptr<platform::PeerWindow> first =
        platform::OpenPeerWindow(platform::kMainWindowCaption);
    // The first copy may hold the lock before its window exists; nothing is posted then, and this
    // copy still ends.
    if (first->Exists()) {
        first->Post({kMsgShowMainWindow, kMsgShowMainWindow, 0});
        LogInfo("CPodrixApp: another copy runs; its window was asked to show itself");
    } else {
        LogInfo("CPodrixApp: another copy runs without a window yet");
    }
    m_lock.reset();
    return Start::kSecondCopy;
}

}  // namespace podrix
