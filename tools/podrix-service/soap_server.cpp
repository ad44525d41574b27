/*
 * Serves HTTP for the service on one gSOAP listening socket. An acceptor thread polls that socket
 * and a stop pipe, copies each accepted connection into its own soap context and queues it in
 * m_pending. Worker threads pop those contexts and run Serve, which loops over the requests of a
 * kept-alive connection. Each POST is routed by path to a DataService or LookupService wrapper,
 * whose `service` override passes the single string argument to the shared CommandHandler; an HTTP
 * GET reaches HandleGet through the fget callback. m_mutex guards m_pending, m_stopping is read by
 * every thread, and Stop does nothing until Start has fully succeeded.
 */
#include "tools/podrix-service/soap_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "foundation/logging.h"
#include "net/soap/soap_namespaces.h"
#include "soapMyserviceHttpBindingService.h"
#include "soapServerControlHttpBindingService.h"
#include "tools/podrix-service/service_settings.h"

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

namespace {

// Cap on connections waiting for a worker; AcceptLoop frees any connection accepted beyond it,
// unanswered.
constexpr std::size_t kMaxPending = 1024;

// The client's "host:port" as gSOAP recorded it at accept time; it goes into every log line and is
// passed to the handler.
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
    // Returns SOAP_OK unconditionally, so whatever text the handler produces is sent back as a
    // normal response by the generated dispatcher.
    int service(const std::string& in0, std::string& out) override {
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
    // Same as DataService, but for the lookup binding, and routed to HandleLookup.
    int service(const std::string& in0, std::string& out) override {
        out = m_handler.HandleLookup(in0, Peer(soap));
        return SOAP_OK;
    }

private:
    CommandHandler& m_handler;
};

// Escapes the four characters that matter in HTML text and in double-quoted attributes; single
// quotes pass unchanged. Example: "a<b & c" becomes "a&lt;b &amp; c".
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
    // Without a '?' there is no query, so every key reads as empty. Values are returned as they
    // appear, with no percent-decoding.
    std::size_t q = path.find('?');
    if (q == std::string::npos) return std::string();
    std::string query = path.substr(q + 1);
    std::size_t start = 0;
    // Example: "/web/login?token=abc&page=0" with key "page": the pair "token=abc" fails the
    // prefix test, then "page=0" yields "0". After the last pair, start becomes size + 1, which
    // ends the loop.
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(start, amp - start);
        // Compares at most key.size() + 1 characters against "key=", so "tokenX=1" does not match
        // "token", and a shorter pair such as "tok" fails.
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

// Title and body are escaped before they go into the page. A status of 200 is passed as SOAP_HTML
// so gSOAP sends an HTML OK header; any other value is sent as that HTTP status. Returns the gSOAP
// error of the first send step that fails.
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
    // Set before any branch, so Serve treats the non-zero return of soap_begin_serve as an
    // answered GET on every path below, including the 404 and 403 answers.
    t_getAnswered = true;
    // Start stores the SoapServer in the master's user field, and soap_copy carries it into each
    // connection's context.
    auto* server = static_cast<SoapServer*>(s->user);
    std::string path = s->path;
    if (PathOnly(s->path) != "/web/login") {
        podrix::LogMajor("GET %s from %s: no such page", PathOnly(s->path).c_str(),
                         Peer(s).c_str());
        return SendHtml(s, 404, "Podrix", "Not found");
    }
    // A missing token query gives an empty string here; a token that redeems to no name gets the
    // 403 page.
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
    // Returns true only when a limit is set and either the declared length or the bytes counted
    // passed it. Example: with maxBody at 32 MiB and a Content-Length of 40 MiB, length exceeds
    // recv_maxlength, the overrun is logged and the caller drops the connection.
    if (s->recv_maxlength == 0 ||
        (s->length <= s->recv_maxlength && s->count <= s->recv_maxlength)) {
        return false;
    }
    podrix::LogMajor("request from %s not read: body larger than %llu bytes, connection closed",
                     Peer(s).c_str(), static_cast<unsigned long long>(s->recv_maxlength));
    return true;
}

}  // namespace

SoapServer::SoapServer(ServerOptions options, ServiceStore& store)
    : m_options(std::move(options)), m_store(store) {}

SoapServer::~SoapServer() {
    // Stop runs first, so no thread still uses the master context or the pipe when they are freed.
    // Pipe ends still at -1, because Start never ran or failed early, are skipped.
    Stop();
    if (m_master) {
        soap_destroy(m_master);
        soap_end(m_master);
        soap_free(m_master);
    }
    for (int fd : m_stopPipe) {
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

// The order matters: the handler needs DataUrl, which needs m_port, which is known only after bind
// and getsockname; the threads start last, once the handler exists. On an early failure the pipe
// stays open until the destructor closes it.
bool SoapServer::Start(std::string* error) {
    if (::pipe(m_stopPipe) != 0) {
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
    // A client that trickles its request still has to finish it in bounded time.
    m_master->transfer_timeout = std::max(1, m_options.ioTimeoutMs * 4 / 1000);
    m_master->recv_maxlength = static_cast<ULONG64>(m_options.maxBody);
    // Serve caps the requests per connection with this value through its keep_alive countdown.
    m_master->max_keep_alive = 1000;
    // gSOAP hands HTTP GET requests to this callback instead of parsing a SOAP body.
    m_master->fget = HandleGet;
    m_master->user = this;
    if (!soap_valid_socket(soap_bind(m_master, m_options.host.c_str(), m_options.port, 128))) {
        char buf[256];
        soap_sprint_fault(m_master, buf, sizeof buf);
        *error = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port) +
                 ": " + buf;
        return false;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // Reads the port actually bound, which differs from the option when port 0 asked for a free
    // one.
    if (::getsockname(m_master->master, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        *error = std::string("getsockname failed: ") + std::strerror(errno);
        return false;
    }
    m_port = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    HandlerOptions handlerOptions;
    handlerOptions.dataUrl = DataUrl();
    // A configured web base overrides the listening address in the web login links the handler
    // hands out.
    handlerOptions.webBase = kWebBase.Value().empty() ? BaseUrl() : kWebBase.Value();
    m_handler = std::make_unique<CommandHandler>(m_store, handlerOptions);
    int workers = std::max(1, m_options.workers);
    for (int i = 0; i < workers; ++i) m_workers.emplace_back(&SoapServer::WorkerLoop, this);
    m_acceptor = std::thread(&SoapServer::AcceptLoop, this);
    m_started = true;
    podrix::LogInfo("podrix-service listening on %s (lookup %s, data %s), %d workers",
                    BaseUrl().c_str(), LookupUrl().c_str(), DataUrl().c_str(), workers);
    return true;
}

void SoapServer::Stop() {
    // exchange lets only the first caller past, so repeated or concurrent calls stop once.
    if (!m_started || m_stopping.exchange(true)) return;
    char byte = 1;
    // Nothing ever reads this byte, so the pipe stays readable and wakes the acceptor's poll and
    // every WaitForRequest, both current and later ones.
    if (::write(m_stopPipe[1], &byte, 1) < 0) podrix::LogMajor("stop pipe write failed");
    // Wakes idle workers; their wait predicate sees m_stopping and they return.
    m_ready.notify_all();
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& t : m_workers) t.join();
    m_workers.clear();
    // Workers return on m_stopping without taking more work, so connections still queued are freed
    // here without an answer.
    for (struct soap* s : m_pending) {
        soap_destroy(s);
        soap_end(s);
        soap_free(s);
    }
    m_pending.clear();
    podrix::LogInfo("podrix-service stopped");
}

void SoapServer::AcceptLoop() {
    while (!m_stopping) {
        pollfd fds[2] = {{m_master->master, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            podrix::LogMajor("accept poll failed: %s", std::strerror(errno));
            break;
        }
        // The stop pipe is checked before accepting, so a stop that arrives together with a new
        // client does not accept that client.
        if (fds[1].revents != 0 || m_stopping) break;
        if (!soap_valid_socket(soap_accept(m_master))) {
            podrix::LogMajor("accept failed: error %d", m_master->error);
            continue;
        }
        // The copy owns the accepted socket; clearing the master's socket field leaves that socket
        // to the copy alone.
        struct soap* connection = soap_copy(m_master);
        m_master->socket = SOAP_INVALID_SOCKET;
        if (!connection) {
            podrix::LogMajor("out of memory for a connection");
            continue;
        }
        // The lock stays held to the end of the iteration, covering both the limit check and the
        // push.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pending.size() >= kMaxPending) {
            podrix::LogMajor("connection from %s refused: %zu connections waiting",
                             Peer(connection).c_str(), m_pending.size());
            soap_free(connection);
            continue;
        }
        m_pending.push_back(connection);
        m_ready.notify_one();
    }
}

void SoapServer::WorkerLoop() {
    for (;;) {
        struct soap* connection = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // When stopping, the worker returns even if connections are still queued; Stop frees
            // those.
            m_ready.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_stopping) return;
            connection = m_pending.front();
            m_pending.pop_front();
        }
        Serve(connection);
        soap_destroy(connection);
        soap_end(connection);
        soap_free(connection);  // closes the socket
    }
}

bool SoapServer::WaitForRequest(int socket) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    for (;;) {
        // Each EINTR retry restarts the full idle timeout. A timeout, a readable stop pipe, or a
        // hangup without POLLIN all give false.
        int n = ::poll(fds, 2, m_options.idleTimeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && fds[1].revents == 0 && (fds[0].revents & POLLIN) != 0;
    }
}

void SoapServer::Serve(struct soap* s) {
    DataService data(s, *m_handler);
    LookupService lookup(s, *m_handler);
    soap_set_namespaces(s, podrix::SoapNamespaces());
    // Set one above max_keep_alive because the countdown below runs before every request, the
    // first included; with 1000 it reads 1000 when the first request is read.
    s->keep_alive = s->max_keep_alive + 1;
    for (int served = 0;; ++served) {
        // Between requests on a kept-alive connection the worker waits, but only while the
        // server runs and the client comes back in time; buffered bytes are a request already.
        if (served > 0 && s->bufidx >= s->buflen && !WaitForRequest(s->socket)) return;
        if (s->keep_alive > 0 && s->max_keep_alive > 0) s->keep_alive--;
        if (soap_begin_serve(s)) {
            // soap_begin_serve also returns non-zero after the fget callback has run; the flag
            // tells that case apart from a failure. The request's memory is then freed and the
            // same connection is kept for the next request.
            if (t_getAnswered) {  // the GET handler answered
                t_getAnswered = false;
                if (!s->keep_alive || m_stopping) return;
                soap_destroy(s);
                soap_end(s);
                continue;
            }
            if (s->error >= SOAP_STOP) {
                // gSOAP found no XML in the body and left the answer to us.
                podrix::LogMajor(
                    "request from %s to %s not read: no SOAP envelope in the body (not SOAP, or "
                    "the "
                    "client stopped sending)",
                    Peer(s).c_str(), PathOnly(s->path).c_str());
                // Clearing keep_alive before the 400 answer, and then returning, closes the
                // connection after the answer.
                s->keep_alive = 0;
                soap_send_empty_response(s, 400);
                return;
            }
            if (LogIfTooLarge(s)) return;
            // soap_begin_serve has answered with a fault where it could; an EOF between
            // requests is just the client leaving.
            if (!(served > 0 && s->error == SOAP_EOF)) {
                podrix::LogMajor("request from %s not read: %s (gSOAP error %d)", Peer(s).c_str(),
                                 *soap_faultstring(s) ? *soap_faultstring(s) : "?", s->error);
            }
            return;
        }
        {
            // Give the worker to a waiting connection after this request.
            std::lock_guard<std::mutex> lock(m_mutex);
            // While other connections wait, or the server stops, this request is the last one on
            // the connection, and the worker goes back to the queue.
            if (!m_pending.empty() || m_stopping) s->keep_alive = 0;
        }
        const std::string path = PathOnly(s->path);
        int rc;
        // Routing uses the path without its query. An unknown path gets an empty 404 and the
        // connection is closed.
        if (path == kLookupPath) {
            rc = lookup.dispatch(s);
        } else if (path == m_options.dataPath) {
            rc = data.dispatch(s);
        } else {
            podrix::LogMajor("POST %s from %s: no such service path", path.c_str(),
                             Peer(s).c_str());
            soap_send_empty_response(s, 404);
            return;
        }
        // Only errors below SOAP_STOP are answered with a SOAP fault and end the connection; an
        // overrun is only logged, because gSOAP has already closed the connection.
        if (rc && s->error && s->error < SOAP_STOP) {
            if (LogIfTooLarge(s)) return;
            podrix::LogMajor("request from %s to %s failed: %s (gSOAP error %d)", Peer(s).c_str(),
                             path.c_str(), *soap_faultstring(s) ? *soap_faultstring(s) : "?",
                             s->error);
            soap_send_fault(s);
            return;
        }
        // Frees this request's deserialised data before the next request on the same connection.
        soap_destroy(s);
        soap_end(s);
        if (!s->keep_alive || m_stopping) return;
    }
}

}  // namespace podrix::service
