// A program started by a system test: its standard output and error come back line by line
// through a pipe, with bounded waits; the destructor ends it (SIGTERM, then SIGKILL).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace podrix::testing {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `argv` with this process's environment. False when it could not be started.
    bool Start(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            m_pid = -1;
            return false;
        }
        m_fd = fds[0];
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
        return true;
    }

    pid_t Pid() const { return m_pid; }
    bool Running() {
        if (m_pid <= 0) return false;
        return !Reap(false);
    }

    // The next line matching `match` (all lines read on the way are kept in Lines()), waiting
    // at most `timeoutMs`; nullopt on time-out or when the output ended.
    std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                           int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (m_next < m_lines.size()) {
                const std::string& line = m_lines[m_next++];
                if (match(line)) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !ReadMore(static_cast<int>(left))) return std::nullopt;
        }
    }
    std::optional<std::string> WaitForText(const std::string& text, int timeoutMs) {
        return WaitForLine([&](const std::string& l) { return l.find(text) != std::string::npos; },
                           timeoutMs);
    }

    // Every line read so far.
    const std::vector<std::string>& Lines() const { return m_lines; }
    // Lines read from now on are searched by the next WaitForLine only.
    void SkipRead() { m_next = m_lines.size(); }

    // Waits for the program's end: its exit status, or -1 on time-out (then it still runs).
    int Wait(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            ReadMore(0);
            if (Reap(false)) return m_status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // SIGTERM, and SIGKILL when it has not ended after `graceMs`.
    void Stop(int graceMs = 5000) {
        if (m_pid > 0 && !Reap(false)) {
            ::kill(m_pid, SIGTERM);
            if (Wait(graceMs) < 0) {
                ::kill(m_pid, SIGKILL);
                Reap(true);
            }
        }
        if (m_fd >= 0) {
            ReadMore(0);
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    // Reads what is there (waiting up to timeoutMs for something); false when the output ended.
    bool ReadMore(int timeoutMs) {
        if (m_fd < 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return true;
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0) {
                m_partial.append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = m_partial.find('\n')) != std::string::npos) {
                    m_lines.push_back(m_partial.substr(0, nl));
                    m_partial.erase(0, nl + 1);
                }
                continue;
            }
            if (n == 0) {
                if (!m_partial.empty()) m_lines.push_back(m_partial), m_partial.clear();
                ::close(m_fd);
                m_fd = -1;
                return false;
            }
            return true;  // EAGAIN
        }
    }

    bool Reap(bool block) {
        if (m_pid <= 0) return true;
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
        if (r == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
            return true;
        }
        return false;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    int m_status = -1;
    std::string m_partial;
    std::vector<std::string> m_lines;
    size_t m_next = 0;
};

}  // namespace podrix::testing
