// Answers typed at the terminal for the console forms. A form waits for its answer while the
// event loop keeps running, so Ctrl-C, SIGTERM, --timeout and the program's messages are
// handled meanwhile; the end of input (Ctrl-D) cancels the one question it answers.
#pragma once

#include <optional>
#include <string>

class QEventLoop;

namespace podrix {

class TerminalAnswers {
public:
    explicit TerminalAnswers(int fd);
    ~TerminalAnswers();
    TerminalAnswers(const TerminalAnswers&) = delete;
    TerminalAnswers& operator=(const TerminalAnswers&) = delete;

    // The next line typed (without its line end); nullopt at the end of input, and at once
    // (also for a question waiting now) once the program is ending. `secret`: not echoed.
    std::optional<std::string> ReadLine(bool secret);
    // The program ends: the waiting question and every later one are answered as cancelled.
    void Abandon();
    bool Abandoned() const { return m_abandoned; }

private:
    std::optional<std::string> TakeLine();

    int m_fd;
    std::string m_pending;  // read but not yet answered (several lines may arrive at once)
    bool m_abandoned = false;
    QEventLoop* m_waiting = nullptr;
};

}  // namespace podrix
