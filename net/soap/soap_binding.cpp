#include "net/soap/soap_binding.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "net/soap/soap_namespaces.h"
#include "platform/termination_requests.h"
#include "soapH.h"
#include "soapMyserviceHttpBindingProxy.h"
#include "soapServerControlHttpBindingProxy.h"

namespace podrix {
namespace {

constexpr std::int64_t kMaxTimeoutMs = INT_MAX / 1000;  // gSOAP takes negative microseconds

int MicrosecondsArg(std::int64_t ms) {
    return -static_cast<int>(std::clamp<std::int64_t>(ms, 1, kMaxTimeoutMs) * 1000);
}

// Socket time-outs bound real waiting on the network, so they read the steady clock itself,
// not the replaceable program clock that tests stop.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// "scheme://host:port" of a URL: what a kept-alive connection is bound to.
std::string Origin(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    size_t end = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, end);
}

// OpenSSL is set up only when a first https address is used: setting it up costs each program
// about 2 MB of resident memory, and the built-in service address is plain http.
void InitTlsOnce() {
    static std::once_flag once;
    std::call_once(once, [] { soap_ssl_init(); });
}

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A peer that closes while a request is being written must end that call with an
        // error, not the program: plain sockets use MSG_NOSIGNAL, but TLS writes go through
        // OpenSSL's write(2).
        platform::IgnoreBrokenConnections();
    });
}

// The generated send_service copies in0 into its request struct; a log upload's request is
// large, so it is moved in instead. The sequence is the generated one: count, connect, send.
template <typename Request, void (*SerializeFn)(struct soap*, const Request*),
          int (*PutFn)(struct soap*, const Request*, const char*, const char*)>
int SendRequest(struct soap* soap, const char* endpoint, const char* element, std::string in0) {
    Request request;
    request.ns1__in0 = std::move(in0);
    soap_begin(soap);
    soap->encodingStyle = nullptr;  // document/literal
    soap_serializeheader(soap);
    SerializeFn(soap, &request);
    if (soap_begin_count(soap)) return soap->error;
    if (soap->mode & SOAP_IO_LENGTH) {
        if (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
            PutFn(soap, &request, element, "") || soap_body_end_out(soap) ||
            soap_envelope_end_out(soap)) {
            return soap->error;
        }
    }
    if (soap_end_count(soap)) return soap->error;
    if (soap_connect(soap, endpoint, "") || soap_envelope_begin_out(soap) || soap_putheader(soap) ||
        soap_body_begin_out(soap) || PutFn(soap, &request, element, "") ||
        soap_body_end_out(soap) || soap_envelope_end_out(soap) || soap_end_send(soap)) {
        return soap_closesock(soap);
    }
    return SOAP_OK;
}

}  // namespace

struct SoapBinding::Context {
    struct soap* soap = nullptr;
    std::unique_ptr<MyserviceHttpBindingProxy> data;
    std::unique_ptr<ServerControlHttpBindingProxy> lookup;
    size_t (*plainRecv)(struct soap*, char*, size_t) = nullptr;
    std::int64_t ioMs = 60000;
    std::int64_t deadline = -1;  // tick by which the whole answer must have arrived
    bool timedOut = false;
    bool tlsReady = false;
    std::string caFile;
    SoapProxy via;       // the proxy of the connection kept alive (host empty: direct)
    std::string origin;  // "scheme://host:port" it goes to

    // Wraps the runtime's receive: gSOAP's receive time-out is per read, so a server sending a
    // byte now and then would hold the call for ever. The whole answer gets ioMs.
    static size_t DeadlineRecv(struct soap* soap, char* buf, size_t len) {
        auto* self = static_cast<Context*>(soap->user);
        std::int64_t now = NowMs();
        if (self->deadline < 0) self->deadline = now + self->ioMs;
        std::int64_t left = self->deadline - now;
        if (left <= 0) {
            self->timedOut = true;
            return 0;
        }
        soap->recv_timeout = MicrosecondsArg(left);
        return self->plainRecv(soap, buf, len);
    }

    ~Context() {
        data.reset();
        lookup.reset();
        if (soap != nullptr) {
            soap_destroy(soap);
            soap_end(soap);
            soap_free(soap);
        }
    }
};

SoapTimeouts SoapTimeouts::FromSettings() {
    SoapTimeouts t;
    long long seconds = kSoapTimeout.IntValue();
    if (seconds < 1) seconds = 60;
    t.ioMs = static_cast<int>(std::min<long long>(seconds, kMaxTimeoutMs / 1000) * 1000);
    return t;
}

std::size_t SoapBinding::DefaultMaxResponseBytes() {
    long long bytes = kSoapMaxResponse.IntValue();
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 16u * 1024 * 1024;
}

SoapBinding::SoapBinding(SoapBindingKind kind, SoapTimeouts timeouts, std::size_t maxResponseBytes)
    : m_kind(kind),
      m_timeouts(timeouts),
      m_maxResponseBytes(maxResponseBytes),
      m_context(std::make_shared<Context>()) {
    InitOnce();
    // Keep-alive, and strings carried as UTF-8 rather than Latin-1.
    const soap_mode mode = SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING;
    Context& c = *m_context;
    c.soap = soap_new1(mode);
    // Both kinds on one context, so that bindings sharing it share its connection.
    c.data = std::make_unique<MyserviceHttpBindingProxy>(c.soap);
    c.lookup = std::make_unique<ServerControlHttpBindingProxy>(c.soap);
    soap_set_namespaces(c.soap, SoapNamespaces());
    c.soap->user = &c;
    c.soap->socket_flags = MSG_NOSIGNAL;
    c.soap->recv_maxlength = m_maxResponseBytes;
    c.plainRecv = c.soap->frecv;
    c.soap->frecv = &Context::DeadlineRecv;
    c.caFile = kTlsCaFile.Value();
    SetTimeouts(timeouts);
}

void SoapBinding::ShareConnectionWith(SoapBinding& other) {
    if (m_context == other.m_context) return;
    m_context = other.m_context;
}

SoapBinding::~SoapBinding() = default;

bool IsServiceUrl(const std::string& url) {
    const char* rest = nullptr;
    if (StartsWith(url, "http://")) {
        rest = url.c_str() + 7;
    } else if (StartsWith(url, "https://")) {
        rest = url.c_str() + 8;
    }
    if (rest == nullptr || *rest == '\0' || *rest == '/' || *rest == ':') return false;
    for (char ch : url) {
        if (static_cast<unsigned char>(ch) <= ' ' || ch == '\x7f') return false;
    }
    return true;
}

bool SoapBinding::SetEndpoint(const std::string& url) {
    if (!IsServiceUrl(url)) return false;
    m_endpoint = url;  // the next call keeps the connection only if it is to the same origin
    return true;
}

void SoapBinding::SetProxy(const SoapProxy& proxy) {
    // Takes effect at the next call, which drops a connection made through another proxy.
    m_proxy = proxy;
}

void SoapBinding::SetTimeouts(const SoapTimeouts& timeouts) {
    m_timeouts = timeouts;
}

bool IsUnreachableError(int code) {
    switch (code) {
        case SOAP_EOF:
        case SOAP_TCP_ERROR:
        case SOAP_UDP_ERROR:
        case 407:  // proxy login
        case 502:  // bad gateway
        case 503:  // unavailable
        case 504:  // gateway time-out
            return true;
        default:
            return false;
    }
}

int SoapBinding::Fail(int code, const std::string& text) {
    m_lastError = "error " + std::to_string(code) + ": " + text;
    return code;
}

int SoapBinding::PrepareTls() {
    Context& c = *m_context;
    if (c.tlsReady) return SOAP_OK;
    InitTlsOnce();
    const char* caFile = c.caFile.empty() ? nullptr : c.caFile.c_str();
    if (soap_ssl_client_context(c.soap, SOAP_SSL_DEFAULT, nullptr, nullptr, caFile, nullptr,
                                nullptr) != SOAP_OK) {
        return c.soap->error;
    }
    c.tlsReady = true;
    return SOAP_OK;
}

int SoapBinding::Service(std::string in0, std::string& out) {
    out.clear();
    m_lastError.clear();
    m_lastUnreachable = false;
    Context& c = *m_context;
    struct soap* soap = c.soap;
    if (m_endpoint.empty()) return Fail(SOAP_TCP_ERROR, "no endpoint set");
    c.ioMs = std::clamp<std::int64_t>(m_timeouts.ioMs, 1, kMaxTimeoutMs);
    if (m_proxy != c.via || Origin(m_endpoint) != c.origin) {
        // A kept-alive connection goes elsewhere: another server, scheme or proxy.
        soap_force_closesock(soap);
        c.via = m_proxy;
        c.origin = Origin(m_endpoint);
    }

    soap->connect_timeout = MicrosecondsArg(m_timeouts.connectMs);
    soap->send_timeout = MicrosecondsArg(c.ioMs);
    soap->recv_timeout = MicrosecondsArg(c.ioMs);
    soap->recv_maxlength = m_maxResponseBytes;
    soap->proxy_host = m_proxy.host.empty() ? nullptr : m_proxy.host.c_str();
    soap->proxy_port = m_proxy.host.empty() ? 0 : m_proxy.port;
    soap->proxy_userid = m_proxy.user.empty() ? nullptr : m_proxy.user.c_str();
    soap->proxy_passwd = m_proxy.user.empty() ? nullptr : m_proxy.password.c_str();
    c.deadline = -1;
    c.timedOut = false;

    int rc = SOAP_OK;
    if (StartsWith(m_endpoint, "https://")) rc = PrepareTls();
    if (rc == SOAP_OK) {
        if (m_kind == SoapBindingKind::Data) {
            rc = SendRequest<ns1__service, soap_serialize_ns1__service, soap_put_ns1__service>(
                soap, m_endpoint.c_str(), "ns1:service", std::move(in0));
            if (rc == SOAP_OK) rc = c.data->recv_service(out);
        } else {
            rc = SendRequest<AS__service, soap_serialize_AS__service, soap_put_AS__service>(
                soap, m_endpoint.c_str(), "AS:service", std::move(in0));
            if (rc == SOAP_OK) rc = c.lookup->recv_service(out);
        }
    }
    if (rc != SOAP_OK) {
        out.clear();
        char text[512] = {};
        soap_sprint_fault(soap, text, sizeof text);
        std::string line = text;
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        bool late = c.deadline >= 0 && NowMs() >= c.deadline;
        if (c.timedOut || late)
            line = "the answer took longer than " + std::to_string(c.ioMs) + " ms; " + line;
        Fail(rc, line);
        m_lastUnreachable = c.timedOut || late || IsUnreachableError(rc);
        // A connection left in an unknown state is never reused.
        soap_force_closesock(soap);
    }
    soap_destroy(soap);
    soap_end(soap);
    return rc;
}

}  // namespace podrix
