// One binding of the service: a generated gSOAP client proxy with its own context, its endpoint,
// its proxy and its time-outs. Both bindings carry the single operation `service` (string in0 in,
// string out out), document/literal, empty SOAPAction, HTTP/1.1 POST, keep-alive. An https
// endpoint is spoken over TLS with the server's certificate and host name checked against the
// system's CA store (or the TLS_CA_FILE setting).
//
// Thread safety: none; one thread uses a binding at a time (its owner serialises calls).
// Creating the first binding ignores SIGPIPE when it still has its default action, so a server
// that closes while a TLS request is being written ends that call, not the program.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "foundation/settings.h"

namespace podrix {

// Address of the lookup binding, the only address built into the programs.
inline constexpr Setting kLookupUrl{"LOOKUP_URL",
                                    "http://127.0.0.1:8090/ServerControl/services/ServerControl"};
// Seconds a call may wait on the server once connected: for each piece of the request it sends,
// and for the whole answer. A server that accepts and never answers must not hold a worker for
// ever.
inline constexpr Setting kSoapTimeout{"SOAP_TIMEOUT", "60"};
// Largest answer accepted, in bytes; every answer of the service is a small document.
inline constexpr Setting kSoapMaxResponse{"SOAP_MAX_RESPONSE", "16777216"};
// A PEM file of CA certificates for https endpoints; empty means the system's CA store.
inline constexpr Setting kTlsCaFile{"TLS_CA_FILE", ""};

struct SoapTimeouts {
    int connectMs = 5000;  // waiting for the TCP (and TLS) connection
    int ioMs = 60000;      // idle time while sending; whole time while receiving the answer

    // connectMs 5000 and ioMs from SOAP_TIMEOUT (seconds; a value below 1 means 60).
    static SoapTimeouts FromSettings();
};

// The HTTP proxy of one call; an empty host means a direct connection.
struct SoapProxy {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;

    bool operator==(const SoapProxy& o) const {
        return host == o.host && port == o.port && user == o.user && password == o.password;
    }
    bool operator!=(const SoapProxy& o) const { return !(*this == o); }
};

// True for an http:// or https:// URL with a host and no white space: the only addresses a
// binding accepts as its endpoint.
bool IsServiceUrl(const std::string& url);

// True when a call's runtime error code `code` says the service could not be reached: no
// connection (refused, no route, a host name that does not resolve, the connection's time-out),
// a connection that broke or stayed silent before the answer, or a proxy that failed or asked
// for its login (HTTP 407, 502, 503, 504). Any other failure (a fault, an unreadable answer, a
// TLS certificate that does not check) is no network matter.
bool IsUnreachableError(int code);

enum class SoapBindingKind {
    Data,    // MyserviceHttpBindingProxy: ns1:service / ns1:serviceResponse
    Lookup,  // ServerControlHttpBindingProxy: AS:service / AS:serviceResponse
};

class SoapBinding {
public:
    explicit SoapBinding(SoapBindingKind kind, SoapTimeouts timeouts = SoapTimeouts::FromSettings(),
                         std::size_t maxResponseBytes = DefaultMaxResponseBytes());
    ~SoapBinding();
    SoapBinding(const SoapBinding&) = delete;
    SoapBinding& operator=(const SoapBinding&) = delete;

    // Makes this binding use `other`'s runtime context and so its kept-alive connection: calls of
    // both bindings to the same scheme, host, port and proxy go over one connection. Both must
    // then be used by one thread at a time together.
    void ShareConnectionWith(SoapBinding& other);

    // Sets the address the calls go to: an http:// or https:// URL with a host. Anything else is
    // refused (false) and leaves the endpoint as it was. An empty endpoint makes every call fail.
    bool SetEndpoint(const std::string& url);
    const std::string& Endpoint() const { return m_endpoint; }

    // Takes effect with the next call; a kept-alive connection made another way is dropped.
    void SetProxy(const SoapProxy& proxy);
    const SoapProxy& Proxy() const { return m_proxy; }

    void SetTimeouts(const SoapTimeouts& timeouts);
    const SoapTimeouts& Timeouts() const { return m_timeouts; }

    // One call of `service`. in0 and out are UTF-8 text. Returns 0 with the answer in `out`, or
    // the runtime's non-zero error code with `out` empty. `in0` is consumed: a log upload's
    // request is large and is not copied again on its way out.
    int Service(std::string in0, std::string& out);

    // A one-line description of the last failure, for the log ("" after a success).
    const std::string& LastError() const { return m_lastError; }
    // Whether the last call failed because the service could not be reached
    // (IsUnreachableError); false after a success and for a binding without endpoint.
    bool LastCallUnreachable() const { return m_lastUnreachable; }

    static std::size_t DefaultMaxResponseBytes();

private:
    struct Context;

    int Fail(int code, const std::string& text);
    int PrepareTls();

    SoapBindingKind m_kind;
    SoapTimeouts m_timeouts;
    std::size_t m_maxResponseBytes;
    std::string m_endpoint;
    SoapProxy m_proxy;
    std::string m_lastError;
    bool m_lastUnreachable = false;
    std::shared_ptr<Context> m_context;
};

}  // namespace podrix
