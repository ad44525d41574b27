// CPodrixApp: how the main program comes up before its window exists. It prepares the log in
// the application folder and makes sure only one copy runs per user: a second copy asks the
// first to show its window and ends.
#pragma once

#include <memory>

#include "platform/instance_lock.h"

namespace podrix {

// The log of the main program.
inline constexpr char kMainLogBaseName[] = "podrix.NewLog";
inline constexpr int kLogFileCount = 2;
inline constexpr int kLogFileMaxBytes = 62914560;

class CPodrixApp {
public:
    enum class Start {
        kRun,         // this is the only copy: go on with the main window
        kSecondCopy,  // another copy runs; it was asked to show its window: end now
    };

    // Sets g_AppDataDir, creates the application folder when missing and opens the log there.
    // Without a user data folder the program runs without a log file.
    static void PrepareLogging();

    // The single-instance rule ("CPodrixApp"). The lock is held as long as this object lives.
    Start InitInstance();

private:
    std::unique_ptr<platform::InstanceLock> m_lock;
};

}  // namespace podrix
