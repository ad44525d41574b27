// The service's HTTP side: one listening socket on which the lookup binding
// ("/ServerControl/services/ServerControl"), the data binding (SERVICE_DATA_PATH) and the
// one-time web login page ("/web/login") are served. One thread accepts connections and waits,
// without holding a worker, until each has sent a whole request line and headers (or its
// deadline passed); a pool of workers then serves that request and hands a kept-alive
// connection back to wait for its next one. Idle or trickling clients thus never keep the
// workers from others.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/command_handler.h"

struct soap;

namespace podrix::service {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8090;  // 0 picks a free port
    int workers = 16;
    long long maxBody = 32LL * 1024 * 1024;
    int ioTimeoutMs = 30000;    // one request's send or receive stalls at most this long
    int idleTimeoutMs = 15000;  // an idle keep-alive connection is closed after this
    // A request line and headers must arrive within this, counted from the accept (from the
    // first byte of a kept-alive connection's next request): a whole deadline, not per read.
    int headerTimeoutMs = 10000;
    // Open connections from one sender: one address, or any of the loopback addresses (all
    // local users). At the bound the sender's connections that sent least are closed first.
    int maxPeerConnections = 64;
    std::string dataPath = "/Myservice/services/Myservice";
    // What the lookup answers as the data binding's address; empty: DataUrl().
    std::string publicDataUrl;
    // Open connections in all; kept below the descriptor limit read at Start.
    int maxConnections = 1024;
};

// The scheme, host and port of an http:// or https:// address ("https://a.example:8443/x" gives
// "https://a.example:8443"); empty when `url` is not one.
std::string UrlBase(const std::string& url);

class SoapServer {
public:
    SoapServer(ServerOptions options, ServiceStore& store);
    ~SoapServer();
    SoapServer(const SoapServer&) = delete;
    SoapServer& operator=(const SoapServer&) = delete;

    // Binds the socket and starts the threads. False with `error` when the address cannot be
    // bound.
    bool Start(std::string* error);
    // Stops accepting, closes idle connections, lets requests in progress finish and joins the
    // threads. Reads still waiting for a client end after a short grace. Safe to call more
    // than once.
    void Stop();

    int Port() const { return m_port; }
    std::string BaseUrl() const;
    std::string LookupUrl() const;
    std::string DataUrl() const;

    // For the HTTP GET callback.
    CommandHandler& Handler() { return *m_handler; }

    struct Connection;

private:
    void AcceptLoop();
    void Accept(std::vector<Connection*>& waiting);
    // Moves the connections workers handed back into `waiting`, each to wait for its next
    // request.
    void TakeReturned(std::vector<Connection*>& waiting);
    // Closes the waiting connection (of `sender`, or of anyone when empty) that has sent least
    // of its request, the longest waiting first; false when none may be closed.
    bool CloseLeastSent(std::vector<Connection*>& waiting, const std::string& sender);
    // Out of descriptors at an accept: frees one or pauses accepting for a moment.
    void OutOfDescriptors(std::vector<Connection*>& waiting, int error);
    // Reads what the client sent; false when the connection is to be closed.
    bool ReadAhead(Connection& c);
    void WorkerLoop();
    // Serves one request; true when the connection stays open for another.
    bool Serve(Connection& c);
    void HandBack(Connection* c);
    void Close(Connection* c);
    // gSOAP's receive hook: the bytes read ahead first, then the socket, interrupted by Stop.
    static std::size_t Receive(struct soap* s, char* buf, std::size_t len);

    ServerOptions m_options;
    ServiceStore& m_store;
    std::unique_ptr<CommandHandler> m_handler;
    struct soap* m_master = nullptr;
    int m_port = 0;
    int m_stopPipe[2] = {-1, -1};
    int m_wakePipe[2] = {-1, -1};  // a worker handed a connection back
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<std::int64_t> m_stopGraceEndMs{0};
    bool m_started = false;
    std::size_t (*m_socketRecv)(struct soap*, char*, std::size_t) = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Connection*> m_pending;   // request headers complete, waiting for a worker
    std::deque<Connection*> m_returned;  // kept alive, back to wait for the next request
    std::map<std::string, int> m_peerConnections;
    std::size_t m_connections = 0;
    std::size_t m_maxConnections = 0;  // the option, kept below the descriptor limit
    unsigned long long m_descriptorLimit = 0;
    // Accept loop only: the order connections began to wait; accepts paused until this tick;
    // the episodes of bounds reached and descriptors run out (each logged at its start and end).
    std::uint64_t m_waitOrder = 0;
    std::int64_t m_acceptPausedUntilMs = 0;
    long m_boundEpisode = 0;       // connections closed or refused at a bound, 0: none now
    long m_descriptorEpisode = 0;  // failed accepts, 0: none now
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

}  // namespace podrix::service
