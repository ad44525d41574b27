// A PeerWindow for tests of program logic: records what is posted and sent, and answers sends
// with a chosen result. Thread-safe, like the real one.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/peer_window.h"

namespace podrix::platform {

class FakePeerWindow : public PeerWindow {
public:
    bool Exists() override;
    bool Post(const WindowMessage& message) override;
    std::optional<std::int64_t> Send(const WindowMessage& message) override;
    // The id set by SetProcessId while the window exists.
    std::optional<Pid> ProcessId() override;

    // Whether the window exists; while it does not, Post and Send fail and record nothing.
    void SetExists(bool exists);
    // The result of every Send; nullopt makes Send behave like a window that never answers.
    void SetSendResult(std::optional<std::int64_t> result);
    void SetProcessId(Pid pid);
    // Called for every delivered message (posted or sent), outside the fake's lock.
    void SetOnMessage(std::function<void(const WindowMessage&)> onMessage);

    std::vector<WindowMessage> Posted() const;
    std::vector<WindowMessage> Sent() const;
    // Numbers of posted and sent messages, in the order they came.
    std::vector<std::uint32_t> Numbers() const;
    int ExistsCalls() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    bool m_exists = true;
    std::optional<std::int64_t> m_sendResult = 0;
    std::function<void(const WindowMessage&)> m_onMessage;
    std::vector<WindowMessage> m_posted;
    std::vector<WindowMessage> m_sent;
    std::vector<std::uint32_t> m_numbers;
    int m_existsCalls = 0;
    Pid m_pid = 1;
};

}  // namespace podrix::platform
