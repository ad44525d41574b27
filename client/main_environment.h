// What the main dialog reaches outside itself besides the screen and the control object: the
// pedometer port search, port.txt, the reader program's window and process, other programs,
// and the worker thread. One implementation drives the real platform; tests use a fake.
//
// Every call comes from the user-interface thread unless its comment says otherwise.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace podrix {

class IMainEnvironment {
public:
    virtual ~IMainEnvironment() = default;

    // The port text ("COM5") of the first plugged pedometer; false when none is plugged.
    virtual bool SerchDeviceswithoutHWND(std::string& port) = 0;
    // Port texts of the pedometers plugged now.
    virtual std::vector<std::string> PresentPedometerPorts() = 0;
    // Writes port.txt; false when the file cannot be written.
    virtual bool WritePortFile(const std::string& port) = 0;

    // Whether the reader program runs for this user.
    virtual bool IsReaderRunning() = 0;
    // Posts `message` (wParam = the number, lParam 0) to the reader program's window; false
    // when the window is not found.
    virtual bool PostToReader(int message) = 0;
    // Starts the reader program in the background; false when it could not be started.
    virtual bool StartReader() = 0;
    // Starts the start-up notifier: it waits for the reader program's window and then sends it
    // WM_PEDQS530REPEATREAD once. False when it cannot be started.
    virtual bool StartNotifier() = 0;

    // Watches the reader program while a reading asked of it is outstanding: `ended` is called
    // once, later and on the user-interface thread, if the reader program ends before the watch
    // is stopped. When the reader was just started, the watch takes the program whose window
    // the start-up notifier reaches. A new watch replaces the previous one. Costs nothing while
    // no watch is set.
    virtual void WatchReader(std::function<void()> ended) = 0;
    // Ends the watch (the reader answered); `ended` is not called any more.
    virtual void StopWatchingReader() = 0;

    // Whether an updater program is installed beside this program.
    virtual bool UpdaterInstalled() { return false; }
    // Starts the updater program; false when it could not be started.
    virtual bool StartUpdater() = 0;
    // Creates or empties the update marker file in the data folder `dataDir`; false when it
    // cannot be written.
    virtual bool WriteUpdateMarker(const std::string& dataDir) = 0;
    // Ends the sibling program "Flinter" (first process of that name that may be ended).
    virtual void EndFlinter() = 0;

    // Runs `body` on a worker thread. `ended` is later called on the user-interface thread with
    // the body's result, after the thread has finished. False when no thread could be started.
    virtual bool StartWorker(std::function<int()> body, std::function<void(int)> ended) = 0;

    // Arms the one retry timer: `fired` is called once, later and on the user-interface
    // thread, `ms` milliseconds from now unless the timer is stopped or armed again first.
    virtual void StartRetryTimer(int ms, std::function<void()> fired) = 0;
    // Disarms the retry timer; `fired` is not called any more.
    virtual void StopRetryTimer() = 0;

    // Ends the program at once with `code`.
    virtual void ExitProgram(int code) = 0;
    // Why nothing can be stored in the data folder now (a full or read-only disk: the folder and
    // the system's reason); empty when a small file can be written there.
    virtual std::string DataFolderProblem() { return {}; }
    // True only on the one system version whose removals arrive without their own event.
    virtual bool NeedsRemovalProbe() { return false; }
};

}  // namespace podrix
