#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "foundation/logging.h"
#include "platform/linux/pid_handle.h"
#include "platform/process_id.h"

namespace podrix::platform {
namespace {

// The kernel keeps at most 15 bytes of a process name.
constexpr std::size_t kCommLength = 15;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string WithoutExe(std::string s) {
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".exe") == 0) s.resize(s.size() - 4);
    return s;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the process whose environment is at `environPath` runs in this session: its
// XDG_RUNTIME_DIR is ours (both unset counts as the same). The same user's programs in another
// session (another login, a container, a test) find each other's sockets and locks elsewhere
// and are not ours to count or end. An environment we cannot read counts as another session.
bool SameRuntimeFolder(const std::string& environPath) {
    std::ifstream in(environPath, std::ios::binary);
    if (!in) return false;
    const char* mine = std::getenv("XDG_RUNTIME_DIR");
    const std::string wanted = mine != nullptr ? std::string("XDG_RUNTIME_DIR=") + mine : "";
    std::string entry;
    bool found = false;
    while (std::getline(in, entry, '\0')) {
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) {
            found = true;
            if (entry == wanted) return true;
        }
    }
    return !found && wanted.empty() && !in.bad();
}

struct ProcessNames {
    bool live = false;
    bool ownSession = false;  // started with this process's runtime folder (XDG_RUNTIME_DIR)
    std::string exeName;      // file name of /proc/<pid>/exe; empty when unreadable
    std::string comm;         // process name, cut to 15 bytes by the kernel
};

ProcessNames ReadProcess(pid_t pid) {
    ProcessNames names;
    std::string base = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return names;
    // "<pid> (<comm>) <state> ...": the name may itself hold ")" and blanks.
    std::string stat = ReadSmallFile(base + "/stat");
    std::size_t open = stat.find('(');
    std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 >= stat.size()) {
        return names;
    }
    char state = stat[close + 2];
    if (state == 'Z' || state == 'X') return names;  // ended, only not yet reaped
    names.live = true;
    names.ownSession = SameRuntimeFolder(base + "/environ");
    names.comm = stat.substr(open + 1, close - open - 1);
    char target[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string exe(target, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";  // replaced on disk while running
        if (exe.size() > deleted.size() &&
            exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
            exe.resize(exe.size() - deleted.size());
        }
        names.exeName = exe.substr(exe.rfind('/') + 1);
    }
    return names;
}

bool Matches(const ProcessNames& p, std::string_view wanted) {
    if (!p.exeName.empty() && ExecutableNameMatches(p.exeName, wanted)) return true;
    if (ExecutableNameMatches(p.comm, wanted)) return true;
    // A long name shows cut to 15 bytes: compare with the same cut of the wanted name, with
    // and without its ".exe".
    if (p.comm.size() == kCommLength) {
        std::string comm = Lower(p.comm);
        std::string full = Lower(wanted);
        std::string bare = WithoutExe(full);
        return full.compare(0, kCommLength, comm) == 0 || bare.compare(0, kCommLength, comm) == 0;
    }
    return false;
}

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> p;
    for (const std::string& a : argv) p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    return p;
}

// Reports errno to the parent through the status pipe and ends the child. Only async-signal-safe
// calls: the parent may have other threads.
[[noreturn]] void ChildFail(int statusFd, int err) {
    ssize_t ignored = ::write(statusFd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

Pid OwnPid() {
    return ::getpid();
}

UserId OwnUserId() {
    return ::geteuid();
}

bool ExecutableNameMatches(std::string_view candidate, std::string_view wanted) {
    if (candidate.empty() || wanted.empty()) return false;
    return WithoutExe(Lower(candidate)) == WithoutExe(Lower(wanted));
}

std::vector<Pid> FindProcesses(std::string_view exeName) {
    std::vector<Pid> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        LogMajor("FindProcesses: /proc unreadable");
        return found;
    }
    while (dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9' || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        pid_t pid = static_cast<pid_t>(std::strtol(name, nullptr, 10));
        ProcessNames names = ReadProcess(pid);
        if (names.ownSession && Matches(names, exeName)) found.push_back(pid);
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

bool IsProcessRunning(std::string_view exeName) {
    return !FindProcesses(exeName).empty();
}

bool EndProcess(std::string_view exeName) {
    for (Pid id : FindProcesses(exeName)) {
        const auto pid = static_cast<pid_t>(id);
        // Pin the process first, then check it is still the one we found: an id can be reused
        // between the scan and the signal.
        int pidFd = PidFdOpen(pid);
        if (pidFd < 0 && errno != ENOSYS) continue;
        ProcessNames now = ReadProcess(pid);
        bool sent = false;
        if (now.live && now.ownSession && Matches(now, exeName)) {
            sent = pidFd >= 0 ? PidFdSendSignal(pidFd, SIGTERM) : ::kill(pid, SIGTERM) == 0;
        }
        if (pidFd >= 0) ::close(pidFd);
        if (sent) {
            LogInfo("EndProcess [%.*s] pid %d", static_cast<int>(exeName.size()), exeName.data(),
                    static_cast<int>(pid));
            return true;
        }
    }
    return false;
}

std::unique_ptr<ProcessWatch> ProcessWatch::Open(Pid id) {
    if (id <= 0 || id != static_cast<pid_t>(id)) return nullptr;
    const auto pid = static_cast<pid_t>(id);
    int fd = PidFdOpen(pid);
    if (fd < 0 && errno != ENOSYS) return nullptr;  // no such process (or not ours to see)
    // Checked after pinning: the id now stays with the process that was looked at.
    if (!ReadProcess(pid).live) {
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ProcessWatch>(new ProcessWatch(id, EventSource{fd}));
}

ProcessWatch::~ProcessWatch() {
    if (m_ended.IsValid()) ::close(static_cast<int>(m_ended.native));
}

bool ProcessWatch::HasEnded() const {
    if (m_ended.IsValid()) {
        pollfd p{static_cast<int>(m_ended.native), POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
        }
        return n > 0;
    }
    // Without a process descriptor the id may in principle be reused; a watch is short.
    return !ReadProcess(static_cast<pid_t>(m_pid)).live;
}

std::string OwnProgramFolder() {
    char target[4096];
    ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (n <= 0) return {};
    std::string exe(target, static_cast<std::size_t>(n));
    std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : exe.substr(0, slash);
}

bool StartDetached(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty() || path[0] != '/') {
        LogMajor("StartDetached [%s]: not an absolute path", path.c_str());
        return false;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        int err = errno;
        LogMajor("StartDetached [%s]: %s", path.c_str(), std::strerror(err));
        return false;
    }
    // Everything the children need is prepared before fork: after it only async-signal-safe
    // calls are allowed.
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvPointers = ArgvPointers(argv);
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return false;

    pid_t middle = ::fork();
    if (middle < 0) {
        int err = errno;
        ::close(status[0]);
        ::close(status[1]);
        LogMajor("StartDetached [%s]: fork failed: %s", path.c_str(), std::strerror(err));
        return false;
    }
    if (middle == 0) {
        // Double fork: the program gets its own session and is never our child, so it neither
        // turns into a zombie of ours nor dies with our terminal.
        ::setsid();
        pid_t program = ::fork();
        if (program < 0) ChildFail(status[1], errno);
        if (program > 0) ::_exit(0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0 && devNull != 0) {
            ::dup2(devNull, 0);
            ::close(devNull);
        }
        // Locks, sockets and files of ours stay ours; the status pipe closes with the exec.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(path.c_str(), argvPointers.data());
        ChildFail(status[1], errno);
    }
    ::close(status[1]);
    int waitStatus = 0;
    while (::waitpid(middle, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    int childErr = 0;
    ssize_t got;
    while ((got = ::read(status[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    if (got == static_cast<ssize_t>(sizeof childErr)) {
        LogMajor("StartDetached [%s]: %s", path.c_str(), std::strerror(childErr));
        return false;
    }
    LogInfo("StartDetached [%s]", path.c_str());
    return true;
}

bool StartSiblingProgram(std::string_view name, const std::vector<std::string>& args) {
    if (!IsPlainFileName(name)) {
        LogMajor("StartSiblingProgram [%.*s]: not a plain program name",
                 static_cast<int>(name.size()), name.data());
        return false;
    }
    std::string folder = OwnProgramFolder();
    if (folder.empty()) {
        LogMajor("StartSiblingProgram [%.*s]: own folder unknown", static_cast<int>(name.size()),
                 name.data());
        return false;
    }
    std::string path = (folder == "/" ? "" : folder) + "/" + std::string(name);
    bool endsInExe = WithoutExe(Lower(name)).size() != name.size();
    if (endsInExe && ::access(path.c_str(), F_OK) != 0) path.resize(path.size() - 4);
    return StartDetached(path, args);
}

}  // namespace podrix::platform
