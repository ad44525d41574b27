/*
 * Drives a MessageListener from the Qt event loop. Listen wraps the listener's accept source in an
 * EventNotifier, and OnAcceptable takes each waiting connection of the accepted user into
 * m_connections. OnReadable hands each received batch to the handler and replies to the messages
 * that want an answer. While a batch runs, the connection's notifier is disabled and it is marked
 * busy, so one connection's messages are handled one after the other. Because the handler may
 * destroy the window, code after each handler call checks a weak copy of m_alive before touching
 * members. Drop and Close tear connections down and delete notifiers later.
 */
#include "platform/qt/message_window.h"

#include "foundation/log_text.h"
#include "foundation/logging.h"
#include "platform/qt/event_notifier.h"

namespace podrix::platform {
namespace {

// Past this count, an arrival from the accepted user is still taken from the listener but closed
// at once with a log line.
constexpr std::size_t kMaxConnections = 64;

}  // namespace

struct MessageWindow::Connection {
    // Taken from m_nextConnectionKey, so keys grow with each accepted connection and none is
    // reused within one window.
    std::uint64_t key = 0;
    std::unique_ptr<MessageConnection> link;
    Pid pid = 0;
    EventNotifier* notifier = nullptr;
    // Set by Drop, which also resets link; code still holding the shared pointer checks this
    // before using link.
    bool closed = false;
    bool busy = false;  // its messages are being handled
};

MessageWindow::MessageWindow(std::string caption, Handler handler)
    : m_caption(std::move(caption)), m_handler(std::move(handler)), m_acceptedUid(OwnUserId()) {}

MessageWindow::~MessageWindow() {
    Close();
}

bool MessageWindow::Listen() {
    if (IsListening()) return true;
    const std::string logCaption = Utf8ForLog(m_caption);
    MessageListener::Failure failure;
    m_listener = MessageListener::Listen(m_caption, &failure);
    if (!m_listener) {
        // Starts from the system's reason; only kNoRuntimeFolder keeps it, and the other kinds
        // replace it with their own wording.
        m_listenFailure = failure.reason;
        switch (failure.kind) {
            case MessageListener::Failure::Kind::kNoRuntimeFolder:
                if (m_listenFailure.empty()) m_listenFailure = "no usable runtime folder";
                LogMajor(
                    "Window [%s]: %s", logCaption.c_str(),
                    failure.reason.empty() ? "no usable runtime folder" : failure.reason.c_str());
                break;
            case MessageListener::Failure::Kind::kTaken:
                m_listenFailure = "a window of that caption already answers";
                LogMajor("Window [%s] already exists", logCaption.c_str());
                break;
            case MessageListener::Failure::Kind::kCannotListen:
            // kNone is worded like kCannotListen, so a failure without a kind still yields a text.
            case MessageListener::Failure::Kind::kNone:
                m_listenFailure = "cannot listen on " + failure.where + ": " + failure.reason;
                LogMajor("Window [%s]: cannot listen on %s: %s", logCaption.c_str(),
                         failure.where.c_str(), failure.reason.c_str());
                break;
        }
        return false;
    }
    // The notifier has no Qt parent; Close disables it and deletes it later.
    m_listenNotifier = new EventNotifier(m_listener->Acceptable());
    QObject::connect(m_listenNotifier, &EventNotifier::activated, [this] { OnAcceptable(); });
    return true;
}

void MessageWindow::OnAcceptable() {
    std::weak_ptr<bool> alive = m_alive;
    while (m_listener) {
        std::optional<MessageListener::Arrival> arrival = m_listener->Accept();
        if (!arrival) return;  // nothing more waiting
        // An unknown uid (-1) is refused even if m_acceptedUid were set to -1.
        if (arrival->uid < 0 || arrival->uid != m_acceptedUid) {
            LogMajor("Window [%s]: refused a peer of uid %d, pid %d", Utf8ForLog(m_caption).c_str(),
                     static_cast<int>(arrival->uid),
                     static_cast<int>(arrival->uid < 0 ? -1 : arrival->pid));
            continue;  // the connection closes with the arrival
        }
        if (m_connections.size() >= kMaxConnections) {
            LogMajor("Window [%s]: too many open connections, pid %d refused",
                     Utf8ForLog(m_caption).c_str(), static_cast<int>(arrival->pid));
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->key = m_nextConnectionKey++;
        connection->link = std::move(arrival->connection);
        connection->pid = arrival->pid;
        connection->notifier = new EventNotifier(connection->link->Readable());
        std::weak_ptr<Connection> weak = connection;
        QObject::connect(connection->notifier, &EventNotifier::activated, [this, weak] {
            if (std::shared_ptr<Connection> c = weak.lock()) OnReadable(c);
        });
        m_connections[connection->key] = connection;
        // What a sender wrote before its next connect is handled before that next connection:
        // this keeps the order of messages posted one after the other.
        OnReadable(connection);
        // If the handler destroyed the window, m_listener and m_connections are gone, and the loop
        // must not test them again.
        if (alive.expired()) return;
    }
}

void MessageWindow::OnReadable(const std::shared_ptr<Connection>& connection) {
    // busy stops a second entry while this connection's batch runs, for example through
    // OnAcceptable in a nested event loop, so its messages never run out of order.
    if (connection->closed || connection->busy) return;
    MessageConnection::Batch batch = connection->link->Receive();

    std::weak_ptr<bool> alive = m_alive;
    connection->busy = true;
    // Re-enabled at the end only if the connection is still open and neither malformed nor ended.
    connection->notifier->setEnabled(false);
    for (const IncomingMessage& incoming : batch.messages) {
        if (connection->closed) break;
        Handler handler = m_handler;  // the handler may destroy this window, and m_handler with it
        std::int64_t result = handler(incoming.message);
        if (alive.expired()) return;
        // A closed connection gets no reply, because Drop has already reset its link.
        if (incoming.wantsReply && !connection->closed) connection->link->Reply(result);
    }
    connection->busy = false;
    if (connection->closed) return;
    // The complete messages before the malformed bytes have been handled; only then is the
    // connection dropped.
    if (batch.malformed) {
        LogMajor("Window [%s]: malformed message from pid %d", Utf8ForLog(m_caption).c_str(),
                 static_cast<int>(connection->pid));
        Drop(connection);
        return;
    }
    if (batch.ended) {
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
    m_connections.erase(connection->key);
    // Destroying the MessageConnection closes it on the sender's side.
    connection->link.reset();
}

void MessageWindow::Close() {
    while (!m_connections.empty()) {
        // A copy of the pointer, not a reference: Drop erases the map entry, and a reference into
        // it would dangle.
        std::shared_ptr<Connection> c = m_connections.begin()->second;
        Drop(c);
    }
    if (!m_listener) return;
    m_listenNotifier->setEnabled(false);
    m_listenNotifier->deleteLater();
    m_listenNotifier = nullptr;
    m_listener.reset();
}

}  // namespace podrix::platform
