/*
 * Reads terminal answers line by line without blocking the Qt event loop. ReadLine spins a nested
 * QEventLoop driven by a QSocketNotifier, appends whatever arrives to m_pending and returns the
 * first complete line; lines beyond it stay buffered for later calls. Abandon and the destructor
 * quit that loop through m_waiting, and m_abandoned makes every later call return nullopt at once.
 */
#include "app/podrix/terminal_answers.h"

#include <termios.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>

namespace podrix {

TerminalAnswers::TerminalAnswers(int fd) : m_fd(fd) {}

TerminalAnswers::~TerminalAnswers() {
    if (m_waiting != nullptr) m_waiting->quit();
}

// Splits off text up to the first '\n' and drops trailing CRs: pending "ab\r\ncd" yields "ab" and
// leaves "cd".
std::optional<std::string> TerminalAnswers::TakeLine() {
    const size_t end = m_pending.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = m_pending.substr(0, end);
    m_pending.erase(0, end + 1);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> TerminalAnswers::ReadLine(bool secret) {
    if (m_abandoned) return std::nullopt;
    // A line buffered by an earlier read answers without waiting and without touching echo.
    if (std::optional<std::string> line = TakeLine()) return line;
    termios saved{};
    bool echoOff = false;
    // Echo changes only when tcgetattr succeeds; echoOff records whether the saved settings must
    // be restored.
    if (secret && ::tcgetattr(m_fd, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echoOff = ::tcsetattr(m_fd, TCSANOW, &quiet) == 0;
    }
    std::optional<std::string> answer;
    bool endOfInput = false;
    {
        QEventLoop loop;
        QSocketNotifier readable(m_fd, QSocketNotifier::Read);
        QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&] {
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // Interrupted or not-ready reads keep waiting.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
            if (n <= 0) {
                endOfInput = true;
            } else {
                m_pending.append(buffer, static_cast<size_t>(n));
                answer = TakeLine();
                // Only part of a line has arrived: keep waiting.
                if (!answer) return;
            }
            loop.quit();
        });
        m_waiting = &loop;
        loop.exec();
        m_waiting = nullptr;
    }
    if (echoOff) {
        ::tcsetattr(m_fd, TCSANOW, &saved);
        // The Enter key was not echoed, so a newline keeps later output off the prompt's line.
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (m_abandoned) return std::nullopt;
    // The end of input answers this question only: at a terminal the next read waits again.
    if (endOfInput) {
        // End of input after "abc" returns "abc"; with nothing pending the answer stays nullopt.
        if (!m_pending.empty()) {  // a last line without line end
            answer = m_pending;
            m_pending.clear();
        }
        return answer;
    }
    return answer;
}

void TerminalAnswers::Abandon() {
    m_abandoned = true;
    if (m_waiting != nullptr) m_waiting->quit();
}

}  // namespace podrix
