// The service's HTTP side: one listening socket on which the lookup binding
// ("/ServerControl/services/ServerControl"), the data binding (SERVICE_DATA_PATH) and the
// one-time web login page ("/web/login") are served. One thread accepts; a pool of workers
// serves the connections (keep-alive included), so several clients are served at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/podrix-service/command_handler.h"

struct soap;

namespace podrix::service {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8090;  // 0 picks a free port
    int workers = 16;
    long long maxBody = 32LL * 1024 * 1024;
    int ioTimeoutMs = 30000;    // one request's send or receive stalls at most this long
    int idleTimeoutMs = 15000;  // an idle keep-alive connection is closed after this
    std::string dataPath = "/Myservice/services/Myservice";
};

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
    // threads. Safe to call more than once.
    void Stop();

    int Port() const { return m_port; }
    std::string BaseUrl() const;
    std::string LookupUrl() const;
    std::string DataUrl() const;

    // For the HTTP GET callback.
    CommandHandler& Handler() { return *m_handler; }

private:
    void AcceptLoop();
    void WorkerLoop();
    void Serve(struct soap* connection);
    // Waits until the connection has data (true) or the idle time ran out or the server stops.
    bool WaitForRequest(int socket);

    ServerOptions m_options;
    ServiceStore& m_store;
    std::unique_ptr<CommandHandler> m_handler;
    struct soap* m_master = nullptr;
    int m_port = 0;
    int m_stopPipe[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    bool m_started = false;

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<struct soap*> m_pending;
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

}  // namespace podrix::service
