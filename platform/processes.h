// Other programs: whether a program runs, ending one, starting a sibling program.
//
// Programs are named by their executable name as on Windows ("podrixCOM.exe", "Flinter.exe"):
// the comparison ignores case and a trailing ".exe", so "podrixcom.exe" matches a Linux program
// file named podrixCOM. Only processes of the calling user's own session are considered (the
// same user id and the same runtime folder, XDG_RUNTIME_DIR): each user, and each session of a
// user, runs its own copies of the two programs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_source.h"
#include "platform/process_id.h"

namespace podrix::platform {

// True when `candidate` (a process's program name) and `wanted` name the same program.
bool ExecutableNameMatches(std::string_view candidate, std::string_view wanted);

// The live processes of this user running the program `exeName` (by the file name of their
// executable, or by their process name, which is how programs under Wine show), lowest id first.
std::vector<Pid> FindProcesses(std::string_view exeName);
bool IsProcessRunning(std::string_view exeName);

// Asks the first process of this user running `exeName` to end (SIGTERM), checking right before
// that the id still belongs to that program. True when one was signalled.
bool EndProcess(std::string_view exeName);

// The folder of the running program's executable (/proc/self/exe), without a trailing "/";
// empty when unknown.
std::string OwnProgramFolder();

// One process of this user, watched for its end. The id is pinned while watched, so a new
// process that gets the same id is never taken for it.
class ProcessWatch {
public:
    // nullptr when no live process of this user has the id `pid`.
    static std::unique_ptr<ProcessWatch> Open(Pid pid);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    Pid Id() const { return m_pid; }
    // Turns ready once the process has ended, for an event loop to watch at no cost; invalid
    // when the system offers none (then only HasEnded tells).
    EventSource Ended() const { return m_ended; }
    // Whether the process has ended by now.
    bool HasEnded() const;

private:
    ProcessWatch(Pid pid, EventSource ended) : m_pid(pid), m_ended(ended) {}

    Pid m_pid;
    EventSource m_ended;
};

// Starts the executable at the absolute `path` with `args` as argv[1..] (never through a shell),
// detached: in its own session, not a child of this process, standard input from /dev/null, no
// descriptor of this process inherited besides standard output and error. True once the program
// has been executed; false (with a log line) when it could not be started.
bool StartDetached(const std::string& path, const std::vector<std::string>& args);

// Starts the program `name` that lies in OwnProgramFolder(), like StartDetached. When no file
// of that exact name exists, a trailing ".exe" is dropped ("podrixCOM.exe" starts podrixCOM).
// `name` must be a plain file name (no "/").
bool StartSiblingProgram(std::string_view name, const std::vector<std::string>& args = {});

}  // namespace podrix::platform
