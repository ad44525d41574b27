// The receiving side of window messages: a program's "window" as other programs see it. It
// listens under the caption through the platform's MessageListener (message_listener.h) and
// hands every message to a handler on the Qt event loop of the thread that created it; use it
// only from that thread.
//
// Only peers of this process's user are accepted; others are refused with a log line. Like a
// window procedure, the handler may be entered again for another message when it runs a nested
// event loop; messages of one connection are handled one after the other.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/message_listener.h"
#include "platform/peer_window.h"
#include "platform/process_id.h"

namespace podrix::platform {

class EventNotifier;

class MessageWindow {
public:
    // Returns the result a sender of Send receives; ignored for posted messages.
    using Handler = std::function<std::int64_t(const WindowMessage&)>;

    // `caption` is UTF-8. Nothing is listened on until Listen.
    MessageWindow(std::string caption, Handler handler);
    // Stops listening and removes the socket file (only while it is still this window's).
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Starts answering under the caption. A socket file left by a program that ended is
    // replaced. False (with a log line) when a live window already has the caption or there is
    // no usable runtime folder.
    bool Listen();
    bool IsListening() const { return m_listener != nullptr; }
    // Why the last Listen failed, in words for the user (the folder's problem, a path too long
    // for a socket, another window of that caption, the system's reason).
    const std::string& ListenFailure() const { return m_listenFailure; }

    // The user whose peers are accepted; this process's user unless a test says otherwise.
    void SetAcceptedUid(UserId uid) { m_acceptedUid = uid; }

private:
    struct Connection;

    void OnAcceptable();
    void OnReadable(const std::shared_ptr<Connection>& connection);
    void Drop(const std::shared_ptr<Connection>& connection);
    void Close();

    std::string m_caption;
    std::string m_listenFailure;
    Handler m_handler;
    UserId m_acceptedUid;
    std::unique_ptr<MessageListener> m_listener;
    EventNotifier* m_listenNotifier = nullptr;
    std::map<std::uint64_t, std::shared_ptr<Connection>> m_connections;
    std::uint64_t m_nextConnectionKey = 0;
    // Lets code running after the handler see whether the handler destroyed this window.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace podrix::platform
