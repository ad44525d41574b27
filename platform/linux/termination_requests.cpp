#include "platform/termination_requests.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/logging.h"

namespace podrix::platform {
namespace {

// A pipe the signal handler writes to (the only thing it may safely do); the event loop
// watches its reading end. The handler may run on any thread.
int g_pipe[2] = {-1, -1};

void OnSignal(int) {
    const int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void SetHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

std::unique_ptr<TerminationRequests> TerminationRequests::Catch() {
    if (g_pipe[0] >= 0) {
        LogMajor("Termination requests are caught already");
        return nullptr;
    }
    // Non-blocking: a full pipe must never block the handler, and it already holds a request.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        LogMajor("Termination requests cannot be caught: %s", std::strerror(errno));
        g_pipe[0] = g_pipe[1] = -1;
        return nullptr;
    }
    SetHandler(OnSignal);
    return std::unique_ptr<TerminationRequests>(new TerminationRequests());
}

TerminationRequests::~TerminationRequests() {
    SetHandler(SIG_DFL);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

EventSource TerminationRequests::Ready() const {
    return EventSource{g_pipe[0]};
}

bool TerminationRequests::Take() {
    bool any = false;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        any = any || n > 0;
    }
    return any;
}

void IgnoreBrokenConnections() {
    struct sigaction old {};
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        ::signal(SIGPIPE, SIG_IGN);
    }
}

}  // namespace podrix::platform
