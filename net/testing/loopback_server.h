// A small HTTP/1.1 server on 127.0.0.1 for the SOAP tests: it records every request and answers
// through a handler that decides the bytes and how they are delivered (whole, one byte at a
// time, never, or by closing). It can also speak TLS with a given certificate, and it serves as
// a forward proxy in the proxy tests (the request target is then the absolute URL).
// Header-only so that every test program of the net folder can use it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

namespace podrix::testing {

struct HttpRequest {
    std::string method;
    std::string target;   // "/path", or "http://host:port/path" when sent to a proxy
    std::string version;  // "HTTP/1.1"
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpReply {
    enum class Mode {
        Send,     // send `bytes`, then keep the connection unless closeAfter
        Close,    // close the connection without a byte
        Stall,    // keep the connection open and never answer
        Trickle,  // send `bytes` one byte every trickleMs
    };
    std::string bytes;
    Mode mode = Mode::Send;
    int trickleMs = 1000;
    bool closeAfter = false;
};

// A complete HTTP response with Content-Length.
// extraHeaders: whole header lines, each ended by CR LF.
inline std::string HttpResponse(int status, const std::string& body,
                                const std::string& contentType = "text/xml; charset=utf-8",
                                const std::string& extraHeaders = {}) {
    std::string reason = status == 200 ? "OK" : status == 500 ? "Internal Server Error" : "Error";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
           body;
}

inline std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

// The SOAP envelope of a `service` answer. `lookup` picks AS:serviceResponse over
// ns1:serviceResponse; the namespace URIs are the settings' defaults unless given.
inline std::string SoapAnswerBody(const std::string& outUtf8, bool lookup = false,
                                  const std::string& ns1 = "urn:podrix:service",
                                  const std::string& as = "urn:podrix:servercontrol") {
    const char* response = lookup ? "AS:serviceResponse" : "ns1:serviceResponse";
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:ns1=\"" +
           ns1 + "\" xmlns:AS=\"" + as + "\"><SOAP-ENV:Body><" + response + "><ns1:out>" +
           XmlEscape(outUtf8) + "</ns1:out></" + response + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

inline HttpReply SoapAnswer(const std::string& outUtf8, bool lookup = false) {
    return HttpReply{HttpResponse(200, SoapAnswerBody(outUtf8, lookup))};
}

inline HttpReply SoapFaultAnswer(const std::string& faultString) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>" +
        XmlEscape(faultString) +
        "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return HttpReply{HttpResponse(500, body)};
}

// What a `service` request carries: the operation element (prefix:name and its namespace URI)
// and the in0 element inside it.
struct SoapRequest {
    bool parsed = false;
    std::string operation;  // e.g. "ns1:service"
    std::string operationNamespace;
    std::string in0Name;  // e.g. "ns1:in0"
    std::string in0Namespace;
    std::string in0;  // decoded text (UTF-8)
};

inline std::string NamespaceOf(pugi::xml_node node) {
    std::string name = node.name();
    size_t colon = name.find(':');
    std::string attr = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    for (pugi::xml_node n = node; n; n = n.parent()) {
        if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
    }
    return {};
}

inline SoapRequest ParseSoapRequest(const std::string& body) {
    SoapRequest r;
    pugi::xml_document doc;
    if (!doc.load_buffer(body.data(), body.size())) return r;
    pugi::xml_node envelope = doc.document_element();
    pugi::xml_node bodyNode;
    for (pugi::xml_node n : envelope.children()) {
        std::string name = n.name();
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, "Body") == 0) bodyNode = n;
    }
    pugi::xml_node op = bodyNode.first_child();
    pugi::xml_node in0 = op.first_child();
    if (!op || !in0) return r;
    r.parsed = true;
    r.operation = op.name();
    r.operationNamespace = NamespaceOf(op);
    r.in0Name = in0.name();
    r.in0Namespace = NamespaceOf(in0);
    r.in0 = in0.text().get();
    return r;
}

class LoopbackServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // certFile/keyFile: PEM files; when given, every connection is TLS.
    explicit LoopbackServer(Handler handler, const std::string& certFile = {},
                            const std::string& keyFile = {})
        : m_handler(std::move(handler)) {
        if (!certFile.empty()) {
            m_tls = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_chain_file(m_tls, certFile.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(m_tls, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
                std::abort();
            }
        }
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 16) != 0) {
            std::abort();
        }
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_acceptThread = std::thread([this] { AcceptLoop(); });
    }

    ~LoopbackServer() { Stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void Stop() {
        if (m_stop.exchange(true)) return;
        if (m_acceptThread.joinable()) m_acceptThread.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_connections);
        }
        for (auto& t : threads) t.join();
        ::close(m_listen);
        if (m_tls != nullptr) SSL_CTX_free(m_tls);
        m_tls = nullptr;
    }

    int Port() const { return m_port; }
    std::string Url(const std::string& path = "/", const std::string& host = "127.0.0.1") const {
        return std::string(m_tls != nullptr ? "https://" : "http://") + host + ":" +
               std::to_string(m_port) + path;
    }

    std::vector<HttpRequest> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    size_t RequestCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.size();
    }
    int ConnectionCount() const { return m_connectionCount.load(); }

private:
    struct Conn {
        int fd = -1;
        SSL* ssl = nullptr;
    };

    void AcceptLoop() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            ++m_connectionCount;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.emplace_back([this, fd] { Serve(fd); });
        }
    }

    // Waits until fd is readable/writable or the server stops; false on stop or error.
    bool Wait(int fd, short events) {
        while (!m_stop) {
            pollfd p{fd, events, 0};
            int r = ::poll(&p, 1, 20);
            if (r > 0) return true;
            if (r < 0) return false;
        }
        return false;
    }

    // Reads some bytes; 0 on end of stream, stop or error.
    size_t ReadSome(Conn& c, char* buf, size_t len) {
        for (;;) {
            if (c.ssl != nullptr && SSL_pending(c.ssl) > 0) {
                int n = SSL_read(c.ssl, buf, static_cast<int>(len));
                return n > 0 ? static_cast<size_t>(n) : 0;
            }
            if (!Wait(c.fd, POLLIN)) return 0;
            if (c.ssl != nullptr) {
                int n = SSL_read(c.ssl, buf, static_cast<int>(len));
                if (n > 0) return static_cast<size_t>(n);
                int err = SSL_get_error(c.ssl, n);
                if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
                return 0;
            }
            ssize_t n = ::recv(c.fd, buf, len, 0);
            return n > 0 ? static_cast<size_t>(n) : 0;
        }
    }

    bool WriteAll(Conn& c, const char* data, size_t len) {
        while (len > 0) {
            if (!Wait(c.fd, POLLOUT)) return false;
            ssize_t n = c.ssl != nullptr ? SSL_write(c.ssl, data, static_cast<int>(len))
                                         : ::send(c.fd, data, len, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    static std::string Lower(std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        return s;
    }

    // Reads one request; false when the peer closed or sent something unreadable.
    bool ReadRequest(Conn& c, std::string& pending, HttpRequest& req) {
        char buf[65536];
        size_t headerEnd;
        while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            size_t n = ReadSome(c, buf, sizeof buf);
            if (n == 0) return false;
            pending.append(buf, n);
        }
        std::string head = pending.substr(0, headerEnd);
        pending.erase(0, headerEnd + 4);
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        size_t sp1 = first.find(' ');
        size_t sp2 = first.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1) return false;
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        req.version = first.substr(sp2 + 1);
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                req.headers[Lower(line.substr(0, colon))] = value;
            }
            pos = end + 2;
        }
        size_t length = std::strtoul(req.Header("content-length").c_str(), nullptr, 10);
        while (pending.size() < length) {
            size_t n = ReadSome(c, buf, sizeof buf);
            if (n == 0) return false;
            pending.append(buf, n);
        }
        req.body = pending.substr(0, length);
        pending.erase(0, length);
        return true;
    }

    void Serve(int fd) {
        Conn c{fd, nullptr};
        if (m_tls != nullptr) {
            c.ssl = SSL_new(m_tls);
            SSL_set_fd(c.ssl, fd);
            bool ok = false;
            while (!m_stop) {
                int r = SSL_accept(c.ssl);
                if (r == 1) {
                    ok = true;
                    break;
                }
                int err = SSL_get_error(c.ssl, r);
                if (err == SSL_ERROR_WANT_READ && Wait(fd, POLLIN)) continue;
                if (err == SSL_ERROR_WANT_WRITE && Wait(fd, POLLOUT)) continue;
                break;
            }
            if (!ok) {
                Close(c);
                return;
            }
        }
        std::string pending;
        while (!m_stop) {
            HttpRequest req;
            if (!ReadRequest(c, pending, req)) break;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(req);
            }
            HttpReply reply = m_handler(req);
            if (reply.mode == HttpReply::Mode::Close) break;
            if (reply.mode == HttpReply::Mode::Stall) {
                char b[256];
                while (ReadSome(c, b, sizeof b) > 0) {
                }
                break;
            }
            bool ok = true;
            if (reply.mode == HttpReply::Mode::Trickle) {
                for (size_t i = 0; ok && i < reply.bytes.size() && !m_stop; ++i) {
                    ok = WriteAll(c, &reply.bytes[i], 1);
                    for (int waited = 0; ok && waited < reply.trickleMs && !m_stop; waited += 10) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                }
            } else {
                ok = WriteAll(c, reply.bytes.data(), reply.bytes.size());
            }
            if (!ok || reply.closeAfter) break;
        }
        Close(c);
    }

    static void Close(Conn& c) {
        if (c.ssl != nullptr) {
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
        ::close(c.fd);
    }

    Handler m_handler;
    SSL_CTX* m_tls = nullptr;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connectionCount{0};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<HttpRequest> m_requests;
};

}  // namespace podrix::testing
