// A scripted service on loopback for the messaging object's tests: both bindings on one port,
// the wrapper decrypted, every request document kept, and the answer of each command set by the
// test (a document, or any raw HTTP behaviour for the bad-answer cases). It also works as a
// forward proxy: a request whose target is an absolute URL is served the same way.
#pragma once

#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "net/soap/testing/loopback_server.h"
#include "net/wire/commands.h"

namespace podrix::testing {

inline constexpr char kLookupPath[] = "/ServerControl/services/ServerControl";
inline constexpr char kDataPath[] = "/podrix/services/Myservice";

struct ReceivedRequest {
    std::string path;    // without scheme and host
    std::string target;  // as sent (absolute through a proxy)
    std::string proxyAuthorization;
    std::string operation;  // "AS:service" or "ns1:service"
    bool encrypted = false;
    std::string keySerial;     // the wrapper's deviceserial
    std::string documentUtf8;  // the request document (decrypted)
    std::string command;       // its `commond`

    // Text of the first element at `path` below the root ("BindInfo/Weight"); "" when absent.
    // CR is kept, as the service's parser keeps it.
    std::string Text(const char* xpath) const {
        pugi::xml_document doc;
        doc.load_string(documentUtf8.c_str(), pugi::parse_default & ~pugi::parse_eol);
        pugi::xpath_node n = doc.document_element().select_node(xpath);
        return n ? n.node().text().get() : "";
    }
    // Names of the root's children in order.
    std::vector<std::string> ElementOrder() const {
        pugi::xml_document doc;
        doc.load_string(documentUtf8.c_str());
        std::vector<std::string> names;
        for (pugi::xml_node n : doc.document_element().children()) names.push_back(n.name());
        return names;
    }
};

class FakeService {
public:
    FakeService() : m_server([this](const HttpRequest& r) { return Handle(r); }) {}

    std::string LookupUrl() const { return m_server.Url(kLookupPath); }
    std::string DataUrl() const { return m_server.Url(kDataPath); }
    int Port() const { return m_server.Port(); }

    // The answer document for `command` (UTF-8).
    void Answer(const std::string& command, const std::string& documentUtf8) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_documents[command] = documentUtf8;
        m_raw.erase(command);
    }
    // A raw HTTP behaviour for `command`.
    void AnswerRaw(const std::string& command, HttpReply reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_raw[command] = std::move(reply);
    }

    std::vector<ReceivedRequest> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    ReceivedRequest Last() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.empty() ? ReceivedRequest{} : m_requests.back();
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.size();
    }
    int MaxConcurrent() const { return m_maxConcurrent; }
    // Called inside the handler while a request is being answered (concurrency tests).
    void SetDuringRequest(std::function<void()> hook) { m_during = std::move(hook); }

private:
    HttpReply Handle(const HttpRequest& http) {
        int now = ++m_active;
        int seen = m_maxConcurrent.load();
        while (now > seen && !m_maxConcurrent.compare_exchange_weak(seen, now)) {
        }
        if (m_during) m_during();
        HttpReply reply = Serve(http);
        --m_active;
        return reply;
    }

    HttpReply Serve(const HttpRequest& http) {
        ReceivedRequest r;
        r.target = http.target;
        r.path = http.target;
        if (size_t scheme = r.path.find("://"); scheme != std::string::npos) {
            size_t slash = r.path.find('/', scheme + 3);
            r.path = slash == std::string::npos ? "/" : r.path.substr(slash);
        }
        r.proxyAuthorization = http.Header("proxy-authorization");
        SoapRequest soap = ParseSoapRequest(http.body);
        r.operation = soap.operation;
        std::u16string in0 = Utf8ToWide(soap.in0);
        if (r.path == kLookupPath) {
            r.documentUtf8 = soap.in0;
        } else {
            WrapperFields fields;
            r.encrypted = ReadWrapper(in0, fields) && fields.encryption == u"YES";
            r.keySerial = WideToUtf8(fields.deviceSerial);
            std::optional<std::u16string> plain = DecryptRequest(in0);
            r.documentUtf8 = plain ? WideToUtf8(*plain) : std::string();
        }
        r.command = r.Text("commond");
        std::string answer;
        HttpReply raw;
        bool haveRaw = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(r);
            if (auto it = m_raw.find(r.command); it != m_raw.end()) {
                raw = it->second;
                haveRaw = true;
            } else if (auto doc = m_documents.find(r.command); doc != m_documents.end()) {
                answer = doc->second;
            } else {
                return HttpReply{HttpResponse(500, "no answer scripted", "text/plain")};
            }
        }
        if (haveRaw) return raw;
        return SoapAnswer(answer, r.path == kLookupPath);
    }

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_documents;
    std::map<std::string, HttpReply> m_raw;
    std::vector<ReceivedRequest> m_requests;
    std::atomic<int> m_active{0};
    std::atomic<int> m_maxConcurrent{0};
    std::function<void()> m_during;
    LoopbackServer m_server;  // last: stops before the members it uses go
};

}  // namespace podrix::testing
