// PeerWindow over the receiving window's local socket. OpenPeerWindow makes one; tests build it
// directly to choose the user the listener must belong to.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/peer_window.h"

namespace podrix::platform {

class SocketPeerWindow : public PeerWindow {
public:
    // `listenerUid`: the only user whose listener is accepted (this process's user normally).
    SocketPeerWindow(std::string caption, int sendTimeoutMs, uid_t listenerUid);

    bool Exists() override;
    bool Post(const WindowMessage& message) override;
    std::optional<std::int64_t> Send(const WindowMessage& message) override;
    std::optional<Pid> ProcessId() override;

private:
    // A connected socket to a listener of the right user, or -1.
    int Connect();

    std::string m_caption;
    int m_sendTimeoutMs;
    uid_t m_listenerUid;
};

}  // namespace podrix::platform
