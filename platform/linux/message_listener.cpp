/*
 * Receives window messages over a Unix stream socket at the path from wire::SocketPath. Listen
 * binds and listens, reclaiming a socket file that nobody listens on but giving up when a live
 * listener answers. Each Accept call yields one non-blocking connection, with the peer's user and
 * process id when these can be read. A connection buffers incoming bytes, decodes whole 32-byte
 * requests into a batch and can answer a send with a 16-byte reply. On destruction the listener
 * removes its socket file only while the path still names the same file it bound.
 */
#include "platform/message_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/message_wire.h"

namespace podrix::platform {
namespace {

// New connections wait here while the handler keeps the event loop busy (a reading can take
// minutes); a short queue would make senders fail meanwhile.
constexpr int kBacklog = SOMAXCONN;
// Read at most this much of one connection at a time.
constexpr std::size_t kReadChunk = 64 * wire::kRequestSize;

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    // The path must leave room for the terminating zero, which the size+1 copy includes.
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
    // Only ECONNREFUSED (a file that nobody listens on) and ENOENT count as free. Any other error,
    // a full backlog for one, is treated as a live listener.
    return rc == 0 || (err != ECONNREFUSED && err != ENOENT);
}

// Owns an accepted non-blocking descriptor, so Receive drains what is available and returns
// without waiting.
class SocketConnection : public MessageConnection {
public:
    explicit SocketConnection(int fd) : m_fd(fd) {}
    ~SocketConnection() override { ::close(m_fd); }

    EventSource Readable() const override { return EventSource{m_fd}; }

    Batch Receive() override {
        Batch batch;
        // Reads until kReadChunk bytes are buffered or recv would block, so one busy sender cannot
        // hold the loop. Anything left is read on the next readiness event.
        while (m_buffer.size() < kReadChunk) {
            char buffer[kReadChunk];
            ssize_t n = ::recv(m_fd, buffer, kReadChunk - m_buffer.size(), 0);
            if (n > 0) {
                m_buffer.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A zero return means the peer closed. EAGAIN or EWOULDBLOCK only means no more data
            // for now, and the connection stays open. Any other error ends it.
            batch.ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        std::size_t used = 0;
        // Only whole requests are decoded. For example, 70 buffered bytes give two requests, and
        // the last 6 bytes wait for the next call.
        while (m_buffer.size() - used >= wire::kRequestSize) {
            std::optional<wire::DecodedRequest> request =
                wire::DecodeRequest(reinterpret_cast<const unsigned char*>(m_buffer.data() + used));
            used += wire::kRequestSize;
            // A malformed request stops decoding, and its 32 bytes are consumed with it.
            if (!request) {
                batch.malformed = true;
                break;
            }
            // The flag marks a send, whose sender waits for a Reply.
            batch.messages.push_back({request->message, request->kind == wire::Kind::kSend});
        }
        m_buffer.erase(0, used);
        return batch;
    }

    void Reply(std::int64_t result) override {
        wire::Reply reply = wire::EncodeReply(result);
        // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, and MSG_DONTWAIT stops a stalled
        // peer from blocking the loop. A reply that cannot be sent is dropped.
        ssize_t sent = ::send(m_fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)sent;
    }

private:
    int m_fd;
    std::string m_buffer;
};

class SocketListener : public MessageListener {
public:
    // The socket file's device and inode are recorded right after bind, so the destructor can
    // recognise the file as its own.
    SocketListener(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {
        struct stat st {};
        if (::stat(m_path.c_str(), &st) == 0) {
            m_fileDev = st.st_dev;
            m_fileIno = st.st_ino;
        }
    }

    ~SocketListener() override {
        struct stat st {};
        // Unlinks only if the path still names the recorded file. A socket made there since by
        // another listener is left alone.
        if (::stat(m_path.c_str(), &st) == 0 && st.st_dev == m_fileDev && st.st_ino == m_fileIno) {
            ::unlink(m_path.c_str());
        }
        ::close(m_fd);
    }

    EventSource Acceptable() const override { return EventSource{m_fd}; }

    std::optional<Arrival> Accept() override {
        for (;;) {
            // Accepted sockets are made non-blocking to match Receive's draining loop.
            int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;  // nothing more waiting
            }
            Arrival arrival;
            // Without peer credentials, uid and pid keep Arrival's defaults.
            if (std::optional<wire::PeerCredentials> peer = wire::PeerOf(fd)) {
                arrival.uid = peer->uid;
                arrival.pid = peer->pid;
            }
            arrival.connection = std::make_unique<SocketConnection>(fd);
            return arrival;
        }
    }

private:
    int m_fd;
    std::string m_path;
    dev_t m_fileDev = 0;
    ino_t m_fileIno = 0;
};

// Stores the failure when asked and returns null, so Listen can write `return Fail(...)`.
std::unique_ptr<MessageListener> Fail(MessageListener::Failure* failure,
                                      MessageListener::Failure::Kind kind, std::string where,
                                      std::string reason) {
    if (failure != nullptr) *failure = {kind, std::move(where), std::move(reason)};
    return nullptr;
}

}  // namespace

std::unique_ptr<MessageListener> MessageListener::Listen(const std::string& caption,
                                                         Failure* failure) {
    using Kind = Failure::Kind;
    // Reset first, so a successful call leaves an empty failure behind.
    if (failure != nullptr) *failure = Failure{};
    std::string problem;
    const std::string path = wire::SocketPath(caption, &problem);
    sockaddr_un addr{};
    if (path.empty() || !FillAddress(path, addr))
        return Fail(failure, Kind::kNoRuntimeFolder, path, problem);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(failure, Kind::kCannotListen, path, std::strerror(errno));
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // EADDRINUSE means a file already exists at the path.
    if (rc != 0 && errno == EADDRINUSE) {
        if (SomeoneListens(addr)) {
            ::close(fd);
            return Fail(failure, Kind::kTaken, path, {});
        }
        // Left behind by a program that ended without cleaning up.
        ::unlink(path.c_str());
        // If this second bind fails too, the failure is handled by the kCannotListen branch below.
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // chmod 0600 keeps other users from connecting. If bind succeeded but a later step failed, the
    // new socket file is removed so none is left behind.
    if (rc != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, kBacklog) != 0) {
        // errno is read at once, before unlink and close can change it.
        std::string reason = std::strerror(errno);
        if (rc == 0) ::unlink(path.c_str());
        ::close(fd);
        return Fail(failure, Kind::kCannotListen, path, std::move(reason));
    }
    return std::make_unique<SocketListener>(fd, path);
}

}  // namespace podrix::platform
