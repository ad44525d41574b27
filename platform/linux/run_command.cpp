#include "platform/linux/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/logging.h"
#include "platform/linux/pid_handle.h"

extern char** environ;

namespace podrix::platform {
namespace {
constexpr std::size_t kMaxOutput = 64 * 1024;

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> p;
    for (const std::string& a : argv) p.push_back(const_cast<char*>(a.c_str()));
    p.push_back(nullptr);
    return p;
}
}  // namespace

std::optional<std::string> RunCommand(const std::vector<std::string>& argv, int timeoutMs) {
    if (argv.empty()) return std::nullopt;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args = ArgvPointers(argv);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        LogMajor("RunCommand [%s] could not start: %s", argv[0].c_str(), std::strerror(rc));
        return std::nullopt;
    }

    // A real deadline, not podrix::Clock: it bounds a real child process, which a test clock
    // standing still would let hang forever.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Watching the child's exit as well as the pipe: a helper that leaves a background process
    // holding its output open must not make us wait for that one.
    int pidFd = PidFdOpen(pid);
    std::string out;
    bool pipeOpen = true;
    bool exited = pidFd < 0;  // without a pidfd the end of the output stands for the exit
    bool timedOut = false;
    while (pipeOpen || !exited) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p[2] = {{pipeOpen ? fds[0] : -1, POLLIN, 0}, {exited ? -1 : pidFd, POLLIN, 0}};
        int n = ::poll(p, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (p[0].revents != 0) {
            char buffer[4096];
            ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                pipeOpen = false;
            } else if (out.size() < kMaxOutput) {
                out.append(buffer, std::min<std::size_t>(got, kMaxOutput - out.size()));
            }
            continue;  // read what is there before looking at the exit
        }
        if (p[1].revents != 0) {
            exited = true;
            pipeOpen = false;  // all it wrote was read above
        }
    }
    ::close(fds[0]);
    if (pidFd >= 0) ::close(pidFd);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        LogMajor("RunCommand [%s] timed out after %d ms", argv[0].c_str(), timeoutMs);
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace podrix::platform
