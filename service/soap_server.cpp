#include "service/soap_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/clock.h"
#include "foundation/logging.h"
#include "net/soap/soap_namespaces.h"
#include "service/service_settings.h"
#include "soapMyserviceHttpBindingService.h"
#include "soapServerControlHttpBindingService.h"

// The generated service classes declare `service` virtual but not pure (the stubs are built
// without WITH_PURE_VIRTUAL), so their vtables need a definition; it lives here, in the object
// that uses the classes, so a static link always pulls it in. The service overrides both below.
int MyserviceHttpBindingService::service(const std::string&, std::string&) {
    return soap->error = SOAP_NO_METHOD;
}

int ServerControlHttpBindingService::service(const std::string&, std::string&) {
    return soap->error = SOAP_NO_METHOD;
}

namespace podrix::service {

// One client connection from its accept to its close.
struct SoapServer::Connection {
    SoapServer* server = nullptr;
    struct soap* soap = nullptr;
    std::string address;          // the sender (SenderOf): the key of the per-sender bound
    std::uint64_t waitOrder = 0;  // when it began to wait for its (next) request
    // Bytes read before gSOAP took the request; its receive hook hands them out first.
    std::string input;
    std::size_t inputOffset = 0;
    // How far `input` has been looked through for the end of the headers: each byte once, so a
    // client sending a byte at a time costs no more than one sending them all.
    std::size_t scanned = 0;
    bool requestStarted = false;  // past the blank lines a request may start with
    int lineEnds = 0;             // 1 after a LF, 2 after LF CR: one more LF ends the headers
    bool headersIn = false;
    std::int64_t deadlineMs = 0;  // Clock tick by which the request headers must be in
    bool idle = false;            // kept alive, no byte of the next request yet
    bool interrupted = false;     // a read was ended by Stop
};

namespace {

// Called once a request has been read and before its answer is sent: gSOAP sends from the buffer
// it received into, so what it read past this request (the start of a pipelined next one) is
// kept with the bytes read ahead for the next request.
void KeepUnread(struct soap* s) {
    auto* c = static_cast<SoapServer::Connection*>(s->user);
    if (s->bufidx < s->buflen) {
        c->input.insert(c->inputOffset, s->buf + s->bufidx, s->buflen - s->bufidx);
    }
    s->bufidx = 0;
    s->buflen = 0;
}

// Descriptors kept free of connections: database and its side files, log, pipes, the listening
// socket, standard streams and SQLite's temporary files.
constexpr unsigned long long kReservedDescriptors = 64;
// After a request body larger than this the freed heap memory is given back to the system.
constexpr std::size_t kTrimAfterBytes = 256 * 1024;
// Descriptors left to the service's own work when they ran out at an accept.
constexpr std::size_t kDescriptorMargin = 16;
// How long accepting pauses when descriptors ran out and no connection could be closed.
constexpr int kAcceptPauseMs = 100;

// The key of the per-sender bound. Every local user connects from a loopback address, and any
// of 127.0.0.0/8 reaches the service: they count as one sender.
std::string SenderOf(const std::string& host) {
    if (host.rfind("127.", 0) == 0 || host == "::1" || host.rfind("::ffff:127.", 0) == 0)
        return "loopback";
    return host;
}
// Request line and headers larger than this are not a request we serve.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// At a stop, reads still waiting for a client get this long before the connection is closed.
constexpr int kStopGraceMs = 1000;

std::string Peer(const struct soap* s) {
    return std::string(s->host) + ":" + std::to_string(s->port);
}

// The generated dispatchers install the namespace table built into the stubs; ours comes from
// the settings, so it is put back whenever they reset it.
class DataService : public MyserviceHttpBindingService {
public:
    DataService(struct soap* s, CommandHandler& handler)
        : MyserviceHttpBindingService(s), m_handler(handler) {}
    void MyserviceHttpBindingService_init(soap_mode imode, soap_mode omode) override {
        MyserviceHttpBindingService::MyserviceHttpBindingService_init(imode, omode);
        soap_set_namespaces(soap, podrix::SoapNamespaces());
    }
    int service(const std::string& in0, std::string& out) override {
        KeepUnread(soap);
        out = m_handler.HandleData(in0, Peer(soap));
        return SOAP_OK;
    }

private:
    CommandHandler& m_handler;
};

class LookupService : public ServerControlHttpBindingService {
public:
    LookupService(struct soap* s, CommandHandler& handler)
        : ServerControlHttpBindingService(s), m_handler(handler) {}
    void ServerControlHttpBindingService_init(soap_mode imode, soap_mode omode) override {
        ServerControlHttpBindingService::ServerControlHttpBindingService_init(imode, omode);
        soap_set_namespaces(soap, podrix::SoapNamespaces());
    }
    int service(const std::string& in0, std::string& out) override {
        KeepUnread(soap);
        out = m_handler.HandleLookup(in0, Peer(soap));
        return SOAP_OK;
    }

private:
    CommandHandler& m_handler;
};

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The query value of `key` in a path such as "/web/login?token=abc&page=0".
std::string QueryValue(const std::string& path, const std::string& key) {
    std::size_t q = path.find('?');
    if (q == std::string::npos) return std::string();
    std::string query = path.substr(q + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(start, amp - start);
        if (pair.compare(0, key.size() + 1, key + "=") == 0) return pair.substr(key.size() + 1);
        start = amp + 1;
    }
    return std::string();
}

std::string PathOnly(const char* path) {
    std::string p = path;
    std::size_t q = p.find('?');
    return q == std::string::npos ? p : p.substr(0, q);
}

int SendHtml(struct soap* s, int status, const std::string& title, const std::string& body) {
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                       HtmlEscape(title) + "</title></head><body><h1>" + HtmlEscape(title) +
                       "</h1><p>" + HtmlEscape(body) + "</p></body></html>";
    s->http_content = "text/html; charset=utf-8";
    if (soap_response(s, status == 200 ? SOAP_HTML : status) || soap_send(s, page.c_str()) ||
        soap_end_send(s)) {
        return s->error;
    }
    return SOAP_OK;
}

// Set by HandleGet on the worker's thread: the request was a GET and has been answered.
thread_local bool t_getAnswered = false;

// HTTP GET: the one-time web login address handed out by DataUpload and LoginWeb.
int HandleGet(struct soap* s) {
    t_getAnswered = true;
    KeepUnread(s);
    SoapServer* server = static_cast<SoapServer::Connection*>(s->user)->server;
    std::string path = s->path;
    if (PathOnly(s->path) != "/web/login") {
        podrix::LogMajor("GET %s from %s: no such page", PathOnly(s->path).c_str(),
                         Peer(s).c_str());
        return SendHtml(s, 404, "Podrix", "Not found");
    }
    auto name = server->Handler().RedeemLoginToken(QueryValue(path, "token"));
    if (!name) {
        podrix::LogMajor("GET /web/login from %s: token unknown, used or expired", Peer(s).c_str());
        return SendHtml(s, 403, "Podrix", "登录地址无效或已使用");
    }
    podrix::LogInfo("GET /web/login from %s: user [%s] logged in", Peer(s).c_str(), name->c_str());
    return SendHtml(s, 200, "Podrix", "欢迎，" + *name);
}

// gSOAP stops reading at the size limit, closes the connection and reports an end of input;
// the log says what it was.
bool LogIfTooLarge(struct soap* s) {
    if (s->recv_maxlength == 0 ||
        (s->length <= s->recv_maxlength && s->count <= s->recv_maxlength)) {
        return false;
    }
    podrix::LogMajor("request from %s not read: body larger than %llu bytes, connection closed",
                     Peer(s).c_str(), static_cast<unsigned long long>(s->recv_maxlength));
    return true;
}

// Looks through the bytes that arrived since the last call; `headersIn` once the request line
// and headers are complete: an empty line after the first line (blank lines before a request
// are skipped, as gSOAP does).
void ScanForHeaderEnd(SoapServer::Connection& c) {
    for (; c.scanned < c.input.size() && !c.headersIn; ++c.scanned) {
        const char ch = c.input[c.scanned];
        if (!c.requestStarted) {
            c.requestStarted = ch != '\r' && ch != '\n';
            continue;
        }
        if (ch == '\n') {
            c.headersIn = c.lineEnds > 0;
            c.lineEnds = 1;
        } else {
            c.lineEnds = ch == '\r' && c.lineEnds == 1 ? 2 : 0;
        }
    }
}

// Best effort: a client that is refused learns why if it reads before we close.
void SendUnavailable(int socket) {
    static const char kAnswer[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (::send(socket, kAnswer, sizeof kAnswer - 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) return;
    // Unread bytes would turn the close into a reset that can discard the answer at the client.
    char drain[4096];
    for (int i = 0; i < 16 && ::recv(socket, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {
    }
}

std::int64_t NowMs() {
    return podrix::Clock::Instance().TickMs();
}

}  // namespace

std::string UrlBase(const std::string& url) {
    std::size_t scheme = url.rfind("http://", 0) == 0 ? 7 : url.rfind("https://", 0) == 0 ? 8 : 0;
    if (scheme == 0) return std::string();
    const std::size_t end = url.find_first_of("/?#", scheme);
    const std::string host = url.substr(scheme, end == std::string::npos ? end : end - scheme);
    if (host.empty() || host.find_first_of(" \t\r\n@") != std::string::npos) return std::string();
    return url.substr(0, scheme + host.size());
}

SoapServer::SoapServer(ServerOptions options, ServiceStore& store)
    : m_options(std::move(options)), m_store(store) {}

SoapServer::~SoapServer() {
    Stop();
    if (m_master) {
        soap_destroy(m_master);
        soap_end(m_master);
        soap_free(m_master);
    }
    for (int fd : m_stopPipe) {
        if (fd >= 0) ::close(fd);
    }
    for (int fd : m_wakePipe) {
        if (fd >= 0) ::close(fd);
    }
}

std::string SoapServer::BaseUrl() const {
    std::string host =
        m_options.host.find(':') != std::string::npos ? "[" + m_options.host + "]" : m_options.host;
    return "http://" + host + ":" + std::to_string(m_port);
}

std::string SoapServer::LookupUrl() const {
    return BaseUrl() + kLookupPath;
}
std::string SoapServer::DataUrl() const {
    return BaseUrl() + m_options.dataPath;
}

bool SoapServer::Start(std::string* error) {
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0 || ::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    m_master =
        soap_new2(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING, SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
    soap_set_namespaces(m_master, podrix::SoapNamespaces());
    m_master->bind_flags = SO_REUSEADDR;
    // Whole seconds where possible: gSOAP also announces the value in its Keep-Alive header.
    const int timeout = m_options.ioTimeoutMs % 1000 == 0 ? m_options.ioTimeoutMs / 1000
                                                          : -m_options.ioTimeoutMs * 1000;
    m_master->recv_timeout = timeout;
    m_master->send_timeout = timeout;
    // A client that trickles its body still has to finish it in bounded time (the headers have
    // their own deadline, kept before gSOAP sees the request).
    m_master->transfer_timeout = std::max(1, m_options.ioTimeoutMs * 4 / 1000);
    m_master->recv_maxlength = static_cast<ULONG64>(m_options.maxBody);
    m_master->max_keep_alive = 1000;
    m_master->fget = HandleGet;
    m_master->user = nullptr;  // each connection's own Connection
    m_socketRecv = m_master->frecv;
    if (!soap_valid_socket(soap_bind(m_master, m_options.host.c_str(), m_options.port, 128))) {
        char buf[256];
        soap_sprint_fault(m_master, buf, sizeof buf);
        *error = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port) +
                 ": " + buf;
        return false;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(m_master->master, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        *error = std::string("getsockname failed: ") + std::strerror(errno);
        return false;
    }
    m_port = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    HandlerOptions handlerOptions;
    handlerOptions.dataUrl = m_options.publicDataUrl.empty() ? DataUrl() : m_options.publicDataUrl;
    handlerOptions.webBase = !kWebBase.Value().empty()          ? kWebBase.Value()
                             : !m_options.publicDataUrl.empty() ? UrlBase(m_options.publicDataUrl)
                                                                : BaseUrl();
    m_handler = std::make_unique<CommandHandler>(m_store, handlerOptions);
    m_options.headerTimeoutMs = std::max(1, m_options.headerTimeoutMs);
    m_options.maxPeerConnections = std::max(1, m_options.maxPeerConnections);
    m_maxConnections = static_cast<std::size_t>(std::max(1, m_options.maxConnections));
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        m_descriptorLimit = files.rlim_cur;
        const unsigned long long room = m_descriptorLimit > kReservedDescriptors * 2
                                            ? m_descriptorLimit - kReservedDescriptors
                                            : m_descriptorLimit / 2;
        m_maxConnections = std::min<std::size_t>(m_maxConnections, std::max(1ULL, room));
    }
    podrix::LogInfo("at most %zu connections, %d from one sender (descriptor limit %llu)",
                    m_maxConnections, m_options.maxPeerConnections, m_descriptorLimit);
    int workers = std::max(1, m_options.workers);
    for (int i = 0; i < workers; ++i) m_workers.emplace_back(&SoapServer::WorkerLoop, this);
    m_acceptor = std::thread(&SoapServer::AcceptLoop, this);
    m_started = true;
    podrix::LogInfo("podrix-service listening on %s (lookup %s, data %s), %d workers",
                    BaseUrl().c_str(), LookupUrl().c_str(), DataUrl().c_str(), workers);
    if (!m_options.publicDataUrl.empty()) {
        podrix::LogInfo("the lookup answers the data binding's public address %s",
                        m_options.publicDataUrl.c_str());
    }
    return true;
}

void SoapServer::Stop() {
    if (!m_started || m_stopRequested.exchange(true)) return;
    m_stopGraceEndMs = NowMs() + std::min(kStopGraceMs, m_options.ioTimeoutMs);
    m_stopping = true;
    char byte = 1;
    if (::write(m_stopPipe[1], &byte, 1) < 0) podrix::LogMajor("stop pipe write failed");
    // Taken once so that no worker between its check and its wait misses the wake-up.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_ready.notify_all();
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& t : m_workers) t.join();
    m_workers.clear();
    std::deque<Connection*> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        left.swap(m_pending);
        left.insert(left.end(), m_returned.begin(), m_returned.end());
        m_returned.clear();
    }
    for (Connection* c : left) Close(c);
    podrix::LogInfo("podrix-service stopped");
}

void SoapServer::TakeReturned(std::vector<Connection*>& waiting) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::int64_t now = NowMs();
    for (Connection* c : m_returned) {
        c->waitOrder = ++m_waitOrder;
        c->scanned = 0;
        c->requestStarted = false;
        c->lineEnds = 0;
        c->headersIn = false;
        ScanForHeaderEnd(*c);
        c->idle = c->input.empty();
        c->deadlineMs = now + (c->idle ? m_options.idleTimeoutMs : m_options.headerTimeoutMs);
        waiting.push_back(c);
    }
    m_returned.clear();
}

void SoapServer::AcceptLoop() {
    // Connections waiting for their request line and headers; only this thread touches them.
    std::vector<Connection*> waiting;
    std::vector<pollfd> fds;
    while (!m_stopping) {
        TakeReturned(waiting);
        // Complete requests go to the workers; connections past their deadline are closed.
        const std::int64_t now = NowMs();
        std::int64_t nextDeadline = -1;
        std::vector<Connection*> ready;
        auto keep = std::remove_if(waiting.begin(), waiting.end(), [&](Connection* c) {
            if (c->headersIn) {
                ready.push_back(c);
                return true;
            }
            if (now >= c->deadlineMs) {
                if (!c->idle) {
                    podrix::LogMajor(
                        "request from %s not read: request line and headers not complete "
                        "within %d ms, connection closed",
                        Peer(c->soap).c_str(), m_options.headerTimeoutMs);
                }
                Close(c);
                return true;
            }
            if (nextDeadline < 0 || c->deadlineMs < nextDeadline) nextDeadline = c->deadlineMs;
            return false;
        });
        waiting.erase(keep, waiting.end());
        if (!ready.empty()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.insert(m_pending.end(), ready.begin(), ready.end());
            m_ready.notify_all();
        }

        // While accepting is paused the listening socket is not watched, so it cannot spin.
        const bool paused = now < m_acceptPausedUntilMs;
        if (paused && (nextDeadline < 0 || m_acceptPausedUntilMs < nextDeadline))
            nextDeadline = m_acceptPausedUntilMs;
        fds.assign({{m_master->master, static_cast<short>(paused ? 0 : POLLIN), 0},
                    {m_stopPipe[0], POLLIN, 0},
                    {m_wakePipe[0], POLLIN, 0}});
        for (Connection* c : waiting) fds.push_back({c->soap->socket, POLLIN, 0});
        const int timeout =
            nextDeadline < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, nextDeadline - now));
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            podrix::LogMajor("accept poll failed: %s", std::strerror(errno));
            break;
        }
        if (fds[1].revents != 0 || m_stopping) break;
        if (fds[2].revents != 0) {
            char drain[64];
            while (::read(m_wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        // Reads first: a client that just left no longer counts against its address.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Connection* c = waiting[i];
            if (fds[3 + i].revents != 0 && !ReadAhead(*c)) {
                Close(c);
                continue;
            }
            waiting[kept++] = c;
        }
        waiting.resize(kept);
        if (fds[0].revents != 0) Accept(waiting);
    }
    for (Connection* c : waiting) Close(c);
}

void SoapServer::Accept(std::vector<Connection*>& waiting) {
    if (!soap_valid_socket(soap_accept(m_master))) {
        const int error = m_master->errnum;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            OutOfDescriptors(waiting, error);
        } else {
            podrix::LogMajor("accept failed: error %d (%s)", m_master->error,
                             error ? std::strerror(error) : "?");
        }
        return;
    }
    if (m_descriptorEpisode > 0) {
        podrix::LogMajor("accepting again: %ld accepts failed for want of descriptors",
                         m_descriptorEpisode);
        m_descriptorEpisode = 0;
    }
    const SOAP_SOCKET socket = m_master->socket;
    struct soap* s = soap_copy(m_master);
    m_master->socket = SOAP_INVALID_SOCKET;
    if (!s) {
        ::close(socket);
        podrix::LogMajor("out of memory for a connection");
        return;
    }
    std::string sender = SenderOf(s->host);
    // At a bound the connection that sent least of its request goes, so a client that sends its
    // request gets in however many idle connections another holds. Only this thread adds
    // connections, so what was counted here can only fall meanwhile.
    std::string refusal;
    bool atBound = false;
    // Connections just handed back by a worker wait for their next request: they may make room.
    TakeReturned(waiting);
    for (;;) {
        std::size_t all = 0;
        int fromSender = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            all = m_connections;
            auto it = m_peerConnections.find(sender);
            fromSender = it == m_peerConnections.end() ? 0 : it->second;
            if (all < m_maxConnections && fromSender < m_options.maxPeerConnections) {
                ++m_connections;
                ++m_peerConnections[sender];
                break;
            }
        }
        atBound = true;
        const bool senderFull = fromSender >= m_options.maxPeerConnections;
        if (CloseLeastSent(waiting, senderFull ? sender : std::string())) continue;
        refusal = senderFull ? std::to_string(fromSender) + " connections open from " +
                                   (sender == "loopback" ? "loopback addresses" : "this address")
                             : std::to_string(all) + " connections open";
        break;
    }
    if (atBound) {
        if (m_boundEpisode == 0) {
            podrix::LogMajor(
                "connection from %s at a bound (%zu in all, %d from one sender): the connections "
                "that sent least are closed first, or new ones refused while every one is busy",
                Peer(s).c_str(), m_maxConnections, m_options.maxPeerConnections);
        }
        ++m_boundEpisode;
    } else if (m_boundEpisode > 0) {
        podrix::LogMajor(
            "below the connection bounds again: %ld connections were closed or "
            "refused at them",
            m_boundEpisode);
        m_boundEpisode = 0;
    }
    if (!refusal.empty()) {
        podrix::LogMajor("connection from %s refused: %s", Peer(s).c_str(), refusal.c_str());
        SendUnavailable(s->socket);
        soap_free(s);  // closes the socket
        return;
    }
    auto* c = new Connection;
    c->server = this;
    c->soap = s;
    c->address = std::move(sender);
    c->waitOrder = ++m_waitOrder;
    c->deadlineMs = NowMs() + m_options.headerTimeoutMs;
    s->user = c;
    s->frecv = &SoapServer::Receive;
    s->keep_alive = s->max_keep_alive + 1;
    waiting.push_back(c);
}

bool SoapServer::CloseLeastSent(std::vector<Connection*>& waiting, const std::string& sender) {
    auto least = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        Connection* c = *it;
        if (c->headersIn || (!sender.empty() && c->address != sender)) continue;
        if (least == waiting.end() || c->input.size() < (*least)->input.size() ||
            (c->input.size() == (*least)->input.size() && c->waitOrder < (*least)->waitOrder)) {
            least = it;
        }
    }
    if (least == waiting.end()) return false;
    Connection* c = *least;
    waiting.erase(least);
    Close(c);
    return true;
}

void SoapServer::OutOfDescriptors(std::vector<Connection*>& waiting, int error) {
    // Something else holds descriptors too (the limit was counted without it): the bound comes
    // down below the connections open now, leaving room for the service's own files, and the
    // connections that sent least make way. Without any to close, accepting pauses instead of
    // failing again at once for as long as the listening socket stays readable.
    std::size_t open = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        open = m_connections;
    }
    const std::size_t before = m_maxConnections;
    m_maxConnections = std::max<std::size_t>(
        1, std::min(m_maxConnections, open > kDescriptorMargin ? open - kDescriptorMargin : 1));
    bool freed = false;
    while (open > m_maxConnections - 1 && CloseLeastSent(waiting, std::string())) {
        --open;
        freed = true;
    }
    if (!freed) m_acceptPausedUntilMs = NowMs() + kAcceptPauseMs;
    if (m_descriptorEpisode++ == 0 || m_maxConnections != before) {
        podrix::LogMajor(
            "accept failed: %s (descriptor limit %llu, %zu connections open): at most %zu "
            "connections from now on, the ones that sent least closed first; accepting pauses "
            "%d ms at a time while none can be closed",
            std::strerror(error), m_descriptorLimit, open, m_maxConnections, kAcceptPauseMs);
    }
}

bool SoapServer::ReadAhead(Connection& c) {
    char buf[16384];
    for (;;) {
        ssize_t n = ::recv(c.soap->socket, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            if (c.idle) {
                // The next request has begun: its headers get the header deadline from now.
                c.idle = false;
                c.deadlineMs = NowMs() + m_options.headerTimeoutMs;
            }
            c.input.append(buf, static_cast<std::size_t>(n));
            ScanForHeaderEnd(c);
            if (!c.headersIn && c.input.size() > kMaxHeaderBytes) {
                podrix::LogMajor(
                    "request from %s not read: request line and headers longer than %zu bytes, "
                    "connection closed",
                    Peer(c.soap).c_str(), kMaxHeaderBytes);
                return false;
            }
            return true;
        }
        if (n == 0) {
            if (!c.idle && !c.input.empty()) {
                podrix::LogMajor(
                    "request from %s not read: the client closed the connection before its "
                    "headers were complete",
                    Peer(c.soap).c_str());
            }
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        podrix::LogMajor("request from %s not read: %s", Peer(c.soap).c_str(),
                         std::strerror(errno));
        return false;
    }
}

void SoapServer::WorkerLoop() {
    for (;;) {
        Connection* c = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_stopping) return;
            c = m_pending.front();
            m_pending.pop_front();
        }
        if (Serve(*c)) {
            HandBack(c);
        } else {
            Close(c);
        }
    }
}

void SoapServer::HandBack(Connection* c) {
    struct soap* s = c->soap;
    // The buffer now holds the answer sent; what was read past the request is in `input`.
    c->input.erase(0, c->inputOffset);
    c->inputOffset = 0;
    s->bufidx = 0;
    s->buflen = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stopping) {
            m_returned.push_back(c);
            c = nullptr;
        }
    }
    if (c) {
        Close(c);
        return;
    }
    char byte = 1;
    if (::write(m_wakePipe[1], &byte, 1) < 0 && errno != EAGAIN) {
        podrix::LogMajor("wake pipe write failed: %s", std::strerror(errno));
    }
}

void SoapServer::Close(Connection* c) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_connections;
        auto it = m_peerConnections.find(c->address);
        if (it != m_peerConnections.end() && --it->second <= 0) m_peerConnections.erase(it);
    }
    soap_destroy(c->soap);
    soap_end(c->soap);
    soap_free(c->soap);  // closes the socket
    delete c;
}

std::size_t SoapServer::Receive(struct soap* s, char* buf, std::size_t len) {
    auto* c = static_cast<Connection*>(s->user);
    if (c->inputOffset < c->input.size()) {
        std::size_t n = std::min(len, c->input.size() - c->inputOffset);
        std::memcpy(buf, c->input.data() + c->inputOffset, n);
        c->inputOffset += n;
        if (c->inputOffset == c->input.size()) {
            c->input.clear();
            c->inputOffset = 0;
        }
        return n;
    }
    SoapServer& server = *c->server;
    pollfd fds[2] = {{s->socket, POLLIN, 0}, {server.m_stopPipe[0], POLLIN, 0}};
    for (;;) {
        nfds_t count = 2;
        int timeout = server.m_options.ioTimeoutMs;
        if (server.m_stopping) {
            // The stop pipe stays readable: from now on only the grace bounds the wait.
            count = 1;
            timeout =
                static_cast<int>(std::max<std::int64_t>(0, server.m_stopGraceEndMs - NowMs()));
        }
        int n = ::poll(fds, count, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            s->errnum = errno;
            return 0;
        }
        if (n == 0) {  // timed out, as gSOAP reports it
            c->interrupted = server.m_stopping;
            s->errnum = 0;
            return 0;
        }
        if (fds[0].revents != 0) return server.m_socketRecv(s, buf, len);
    }
}

bool SoapServer::Serve(Connection& c) {
    struct soap* s = c.soap;
    DataService data(s, *m_handler);
    LookupService lookup(s, *m_handler);
    soap_set_namespaces(s, podrix::SoapNamespaces());
    if (s->keep_alive > 0 && s->max_keep_alive > 0) s->keep_alive--;
    if (soap_begin_serve(s)) {
        if (t_getAnswered) {  // the GET handler answered
            t_getAnswered = false;
            const bool again = s->keep_alive && !m_stopping;
            soap_destroy(s);
            soap_end(s);
            return again;
        }
        if (c.interrupted) {
            podrix::LogMajor("request from %s not read: the service is stopping, connection closed",
                             Peer(s).c_str());
            return false;
        }
        if (s->error >= SOAP_STOP) {
            // gSOAP found no XML in the body and left the answer to us.
            podrix::LogMajor(
                "request from %s to %s not read: no SOAP envelope in the body (not SOAP, or the "
                "client stopped sending)",
                Peer(s).c_str(), PathOnly(s->path).c_str());
            s->keep_alive = 0;
            soap_send_empty_response(s, 400);
            return false;
        }
        if (LogIfTooLarge(s)) return false;
        // soap_begin_serve has answered with a fault where it could.
        podrix::LogMajor("request from %s not read: %s (gSOAP error %d)", Peer(s).c_str(),
                         *soap_faultstring(s) ? *soap_faultstring(s) : "?", s->error);
        return false;
    }
    if (m_stopping) s->keep_alive = 0;
    const std::string path = PathOnly(s->path);
    int rc;
    if (path == kLookupPath) {
        rc = lookup.dispatch(s);
    } else if (path == m_options.dataPath) {
        rc = data.dispatch(s);
    } else {
        podrix::LogMajor("POST %s from %s: no such service path", path.c_str(), Peer(s).c_str());
        soap_send_empty_response(s, 404);
        return false;
    }
    if (rc && s->error && s->error < SOAP_STOP) {
        if (LogIfTooLarge(s)) return false;
        podrix::LogMajor("request from %s to %s failed: %s (gSOAP error %d)", Peer(s).c_str(),
                         path.c_str(), *soap_faultstring(s) ? *soap_faultstring(s) : "?", s->error);
        soap_send_fault(s);
        return false;
    }
    const bool large = s->count > kTrimAfterBytes;
    soap_destroy(s);
    soap_end(s);
    // A large body leaves the heaps holding freed pieces of its many copies between live
    // blocks, which trimming the top alone cannot give back.
    if (large) ::malloc_trim(0);
    return s->keep_alive && !m_stopping;
}

}  // namespace podrix::service
