// A loopback relay in front of the service that can hold connections: from a chosen one on, a
// connection is accepted and nothing is forwarded until the test releases it, as a service that
// accepts and does not answer yet. Released connections and later ones pass both ways.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace podrix::testing {

class HoldingRelay {
public:
    // Relays to 127.0.0.1:`targetPort`; connections numbered `holdFrom` and later (from 1) are
    // held until Release.
    HoldingRelay(int targetPort, int holdFrom) : m_target(targetPort), m_holdFrom(holdFrom) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 16) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        m_port = ntohs(a.sin_port);
        m_accepter = std::thread([this] { Accept(); });
    }

    ~HoldingRelay() {
        m_stopping = true;
        Release();
        if (m_accepter.joinable()) m_accepter.join();
        for (std::thread& t : m_relays) t.join();
        if (m_listen >= 0) ::close(m_listen);
    }

    HoldingRelay(const HoldingRelay&) = delete;
    HoldingRelay& operator=(const HoldingRelay&) = delete;

    int Port() const { return m_port; }
    // Connections accepted so far.
    int Accepted() const { return m_accepted; }

    // Waits up to `ms` for a connection to be held; true when one is.
    bool WaitForHeld(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return m_held > 0; });
    }

    // Held connections go through, and every later one too.
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void Accept() {
        int number = 0;
        while (!m_stopping) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++m_accepted;
            const bool hold = ++number >= m_holdFrom;
            m_relays.emplace_back([this, client, hold] { Relay(client, hold); });
        }
    }

    void Relay(int client, bool hold) {
        if (hold) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_held;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(m_target));
        if (!m_stopping && server >= 0 &&
            ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buffer[8192];
            while (!m_stopping) {
                if (::poll(p, 2, 50) <= 0) continue;
                bool ended = false;
                for (int i = 0; i < 2 && !ended; ++i) {
                    if (p[i].revents == 0) continue;
                    const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                    ended = n <= 0 ||
                            ::send(p[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
                }
                if (ended) break;
            }
        }
        if (server >= 0) ::close(server);
        ::close(client);
    }

    int m_target;
    int m_holdFrom;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    bool m_released = false;
    std::thread m_accepter;
    std::vector<std::thread> m_relays;  // only the accepter adds; joined after it ended
};

}  // namespace podrix::testing
