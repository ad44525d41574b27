/*
 * Test double for PeerWindow: setters choose whether the window exists, its process id and what a
 * send answers, and each delivered message is kept in a posted or sent list plus one list of
 * message numbers in arrival order. One mutex guards all of this state. Post and Send copy the
 * callback under the lock and call it only after releasing it, so a callback may call back into
 * the fake without deadlocking. Clear empties the records and the Exists counter but keeps every
 * setting.
 */
#include "platform/fake/fake_peer_window.h"

namespace podrix::platform {

bool FakePeerWindow::Exists() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted on every call, whatever the answer.
    ++m_existsCalls;
    return m_exists;
}

bool FakePeerWindow::Post(const WindowMessage& message) {
    std::function<void(const WindowMessage&)> onMessage;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A missing window records nothing, so Posted, Sent and Numbers hold only delivered
        // messages.
        if (!m_exists) return false;
        m_posted.push_back(message);
        m_numbers.push_back(message.message);
        onMessage = m_onMessage;
    }
    if (onMessage) onMessage(message);
    return true;
}

std::optional<std::int64_t> FakePeerWindow::Send(const WindowMessage& message) {
    std::function<void(const WindowMessage&)> onMessage;
    std::optional<std::int64_t> result;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_exists) return std::nullopt;
        m_sent.push_back(message);
        m_numbers.push_back(message.message);
        onMessage = m_onMessage;
        // Read under the same lock as the records, so the answer belongs to the settings at the
        // moment the send was recorded.
        result = m_sendResult;
    }
    if (onMessage) onMessage(message);
    return result;
}

void FakePeerWindow::SetExists(bool exists) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exists = exists;
}

std::optional<Pid> FakePeerWindow::ProcessId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Like a real window, there is no id while the window does not exist, even after SetProcessId.
    if (!m_exists) return std::nullopt;
    return m_pid;
}

void FakePeerWindow::SetProcessId(Pid pid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pid = pid;
}

void FakePeerWindow::SetSendResult(std::optional<std::int64_t> result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sendResult = result;
}

void FakePeerWindow::SetOnMessage(std::function<void(const WindowMessage&)> onMessage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onMessage = std::move(onMessage);
}

std::vector<WindowMessage> FakePeerWindow::Posted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_posted;
}

std::vector<WindowMessage> FakePeerWindow::Sent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

std::vector<std::uint32_t> FakePeerWindow::Numbers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_numbers;
}

int FakePeerWindow::ExistsCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_existsCalls;
}

void FakePeerWindow::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The exists flag, send result, process id and callback survive Clear.
    m_posted.clear();
    m_sent.clear();
    m_numbers.clear();
    m_existsCalls = 0;
}

}  // namespace podrix::platform
