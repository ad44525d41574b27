/*
 * Reaches another program's window through a local stream socket whose path wire::SocketPath
 * derives from the caption, opening a new connection for every call. Connect is the shared gate:
 * it limits how long the connect may wait and accepts the listener only if its peer credentials
 * show the expected uid. Exists only tests that gate. Post writes one encoded request and hangs
 * up. Send writes one request, then waits up to the send timeout for a fixed-size reply. ProcessId
 * reads the pid from the peer credentials, and OpenPeerWindow sets the expected uid to this
 * process's effective user.
 */
#include "platform/linux/socket_peer_window.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "platform/linux/message_wire.h"

namespace podrix::platform {
namespace {

// Applied as SO_SNDTIMEO, so on the same socket it limits the connect and also each later send
// call.
constexpr int kConnectTimeoutSeconds = 1;

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into an
// EPIPE failure instead of a SIGPIPE. A zero return also counts as failure, so the loop cannot
// spin.
bool SendAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

SocketPeerWindow::SocketPeerWindow(std::string caption, int sendTimeoutMs, uid_t listenerUid)
    : m_caption(std::move(caption)), m_sendTimeoutMs(sendTimeoutMs), m_listenerUid(listenerUid) {}

int SocketPeerWindow::Connect() {
    std::string path = wire::SocketPath(m_caption);
    // An empty path means no socket can be named for this caption, which is reported as no window.
    if (path.empty()) return -1;
    // A local connect never waits for the other program's event loop, only for room in its
    // queue of new connections; a hung program whose queue is full must not hang us as well.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval limit{kConnectTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int rc;
    // Retries only a connect interrupted by a signal; any other failure, including the timeout,
    // falls through to the close below.
    while ((rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) != 0 &&
           errno == EINTR) {
    }
    if (rc != 0) {
        ::close(fd);  // no window: not listening, or a file left by a crashed program
        return -1;
    }
    std::optional<wire::PeerCredentials> peer = wire::PeerOf(fd);
    // Missing credentials are refused just like a wrong uid, and the log then shows -1.
    if (!peer || peer->uid != m_listenerUid) {
        LogMajor("Window [%s]: refused a listener of uid %d", Utf8ForLog(m_caption).c_str(),
                 peer ? static_cast<int>(peer->uid) : -1);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SocketPeerWindow::Exists() {
    int fd = Connect();
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool SocketPeerWindow::Post(const WindowMessage& message) {
    int fd = Connect();
    if (fd < 0) return false;
    wire::Request request = wire::EncodeRequest(wire::Kind::kPost, message);
    bool ok = SendAll(fd, request.data(), request.size());
    ::close(fd);
    if (!ok)
        LogMajor("Window [%s]: post %u failed", Utf8ForLog(m_caption).c_str(), message.message);
    return ok;
}

std::optional<std::int64_t> SocketPeerWindow::Send(const WindowMessage& message) {
    int fd = Connect();
    if (fd < 0) return std::nullopt;
    wire::Request request = wire::EncodeRequest(wire::Kind::kSend, message);
    if (!SendAll(fd, request.data(), request.size())) {
        ::close(fd);
        return std::nullopt;
    }
    // A real deadline: this waits for another process, which no test clock can hurry.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_sendTimeoutMs);
    wire::Reply reply{};
    std::size_t got = 0;
    bool closedEarly = false;
    // Reads until the whole fixed-size reply has arrived. Each poll waits only for the time left
    // before the one deadline, so several partial reads together cannot exceed m_sendTimeoutMs.
    // For example, with 500 ms and a first read after 300 ms, the next poll waits at most 200 ms.
    while (got < reply.size()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ssize_t r = ::recv(fd, reply.data() + got, reply.size() - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            closedEarly = true;  // the window refused the message or ended
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    // A partial reply is thrown away just like a missing one; closedEarly only chooses which log
    // line is written.
    if (got < reply.size()) {
        if (closedEarly) {
            LogInfo("Window [%s]: closed without an answer to %u", Utf8ForLog(m_caption).c_str(),
                    message.message);
        } else {
            LogInfo("Window [%s]: no answer to %u within %d ms", Utf8ForLog(m_caption).c_str(),
                    message.message, m_sendTimeoutMs);
        }
        return std::nullopt;
    }
    return wire::DecodeReply(reply.data());
}

std::optional<Pid> SocketPeerWindow::ProcessId() {
    int fd = Connect();
    if (fd < 0) return std::nullopt;
    std::optional<wire::PeerCredentials> peer = wire::PeerOf(fd);
    ::close(fd);
    // A pid of zero or less carries no usable process id, so nothing is reported.
    if (!peer || peer->pid <= 0) return std::nullopt;
    return peer->pid;
}

std::unique_ptr<PeerWindow> OpenPeerWindow(std::string caption, int sendTimeoutMs) {
    // The listener must belong to the effective uid, not the real one.
    return std::make_unique<SocketPeerWindow>(std::move(caption), sendTimeoutMs, ::geteuid());
}

}  // namespace podrix::platform
