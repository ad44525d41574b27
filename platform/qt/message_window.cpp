#include "platform/qt/message_window.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "platform/linux/message_wire.h"

namespace podrix::platform {
namespace {

// New connections wait here while the handler keeps the event loop busy (a reading can take
// minutes); a short queue would make senders fail meanwhile.
constexpr int kBacklog = SOMAXCONN;
constexpr std::size_t kMaxConnections = 64;
// Read at most this much of one connection before handling it, so one busy peer cannot make
// the buffer grow without end.
constexpr std::size_t kReadChunk = 64 * wire::kRequestSize;

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    if (path.size() >= sizeof addr.sun_path) return false;
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a program listens on `path` now; false for a socket file nobody listens on.
bool SomeoneListens(const sockaddr_un& addr) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: never take over what may be alive
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int err = errno;
    ::close(fd);
    return rc == 0 || (err != ECONNREFUSED && err != ENOENT);
}

}  // namespace

struct MessageWindow::Connection {
    int fd = -1;
    pid_t pid = 0;
    QSocketNotifier* notifier = nullptr;
    std::string buffer;
    bool closed = false;
    bool busy = false;  // its messages are being handled
};

MessageWindow::MessageWindow(std::string caption, Handler handler)
    : m_caption(std::move(caption)), m_handler(std::move(handler)), m_acceptedUid(::geteuid()) {}

MessageWindow::~MessageWindow() {
    Close();
}

bool MessageWindow::Listen() {
    if (IsListening()) return true;
    std::string logCaption = Utf8ForLog(m_caption);
    m_path = wire::SocketPath(m_caption);
    sockaddr_un addr{};
    if (m_path.empty() || !FillAddress(m_path, addr)) {
        LogMajor("Window [%s]: no usable runtime folder", logCaption.c_str());
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EADDRINUSE) {
        if (SomeoneListens(addr)) {
            LogMajor("Window [%s] already exists", logCaption.c_str());
            ::close(fd);
            return false;
        }
        // Left behind by a program that ended without cleaning up.
        ::unlink(m_path.c_str());
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0 || ::chmod(m_path.c_str(), 0600) != 0 || ::listen(fd, kBacklog) != 0) {
        int err = errno;
        LogMajor("Window [%s]: cannot listen on %s: %s", logCaption.c_str(), m_path.c_str(),
                 std::strerror(err));
        if (rc == 0) ::unlink(m_path.c_str());
        ::close(fd);
        return false;
    }
    struct stat st {};
    if (::stat(m_path.c_str(), &st) == 0) {
        m_fileDev = st.st_dev;
        m_fileIno = st.st_ino;
    }
    m_listenFd = fd;
    m_listenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(m_listenNotifier, &QSocketNotifier::activated, [this] { OnAcceptable(); });
    return true;
}

void MessageWindow::OnAcceptable() {
    std::weak_ptr<bool> alive = m_alive;
    while (m_listenFd >= 0) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // nothing more waiting
        }
        std::optional<wire::PeerCredentials> peer = wire::PeerOf(fd);
        if (!peer || peer->uid != m_acceptedUid) {
            LogMajor("Window [%s]: refused a peer of uid %d, pid %d", Utf8ForLog(m_caption).c_str(),
                     peer ? static_cast<int>(peer->uid) : -1,
                     peer ? static_cast<int>(peer->pid) : -1);
            ::close(fd);
            continue;
        }
        if (m_connections.size() >= kMaxConnections) {
            LogMajor("Window [%s]: too many open connections, pid %d refused",
                     Utf8ForLog(m_caption).c_str(), static_cast<int>(peer->pid));
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->pid = peer->pid;
        connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        std::weak_ptr<Connection> weak = connection;
        QObject::connect(connection->notifier, &QSocketNotifier::activated, [this, weak] {
            if (std::shared_ptr<Connection> c = weak.lock()) OnReadable(c);
        });
        m_connections[fd] = connection;
        // What a sender wrote before its next connect is handled before that next connection:
        // this keeps the order of messages posted one after the other.
        OnReadable(connection);
        if (alive.expired()) return;
    }
}

void MessageWindow::OnReadable(const std::shared_ptr<Connection>& connection) {
    if (connection->closed || connection->busy) return;
    bool ended = false;
    while (connection->buffer.size() < kReadChunk) {
        char buffer[kReadChunk];
        ssize_t n = ::recv(connection->fd, buffer, kReadChunk - connection->buffer.size(), 0);
        if (n > 0) {
            connection->buffer.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }

    std::weak_ptr<bool> alive = m_alive;
    connection->busy = true;
    connection->notifier->setEnabled(false);
    while (connection->buffer.size() >= wire::kRequestSize && !connection->closed) {
        std::optional<wire::DecodedRequest> request =
            wire::DecodeRequest(reinterpret_cast<const unsigned char*>(connection->buffer.data()));
        connection->buffer.erase(0, wire::kRequestSize);
        if (!request) {
            LogMajor("Window [%s]: malformed message from pid %d", Utf8ForLog(m_caption).c_str(),
                     static_cast<int>(connection->pid));
            Drop(connection);
            return;
        }
        Handler handler = m_handler;  // the handler may destroy this window, and m_handler with it
        std::int64_t result = handler(request->message);
        if (alive.expired()) return;
        if (request->kind == wire::Kind::kSend && !connection->closed) {
            // The sender may have given up waiting; a failed answer is no fault of ours.
            wire::Reply reply = wire::EncodeReply(result);
            ssize_t sent =
                ::send(connection->fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)sent;
        }
    }
    connection->busy = false;
    if (connection->closed) return;
    if (ended) {
        Drop(connection);
        return;
    }
    connection->notifier->setEnabled(true);
}

void MessageWindow::Drop(const std::shared_ptr<Connection>& connection) {
    if (connection->closed) return;
    connection->closed = true;
    connection->notifier->setEnabled(false);
    connection->notifier->deleteLater();  // it may be the one whose signal is running
    m_connections.erase(connection->fd);
    ::close(connection->fd);
}

void MessageWindow::Close() {
    while (!m_connections.empty()) {
        std::shared_ptr<Connection> c = m_connections.begin()->second;
        Drop(c);
    }
    if (m_listenFd < 0) return;
    m_listenNotifier->setEnabled(false);
    m_listenNotifier->deleteLater();
    m_listenNotifier = nullptr;
    // Remove the file only while it is still ours: a later window may have taken the caption.
    struct stat st {};
    if (::stat(m_path.c_str(), &st) == 0 && st.st_dev == m_fileDev && st.st_ino == m_fileIno) {
        ::unlink(m_path.c_str());
    }
    ::close(m_listenFd);
    m_listenFd = -1;
}

}  // namespace podrix::platform
