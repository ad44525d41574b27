// The one stand-in for the service in tests and benchmarks: both bindings on one loopback port,
// the wrapper decrypted, every request kept, and the answer of each command scripted by the test:
// a document, any raw HTTP behaviour (no answer, slow, garbage, closed, an HTTP error), or a few
// one-off raw replies before the scripted one (a busy service that recovers). A command nobody
// scripted gets HTTP 500. It also works as a forward proxy: a request whose target is an
// absolute URL is served the same way.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "net/testing/loopback_server.h"
#include "net/wire/commands.h"
#include "net/wire/xml_document.h"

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
    std::u16string document;   // the same, as the programs hold it
    std::string command;       // its `commond`
    size_t bodySize = 0;       // bytes of the HTTP body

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
    // Text of the root's child `name` as the programs' own document reader sees it (UTF-8);
    // "?" when there is no such element.
    std::string Element(const char16_t* name) const {
        XmlDocument doc;
        doc.SetDocument(document);
        return doc.FindChildElement(name) ? WideToUtf8(doc.ChildText()) : std::string("?");
    }
};

class StandInService {
public:
    StandInService() : m_server([this](const HttpRequest& r) { return Handle(r); }) {}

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
    // The next `times` requests of `command` get `reply`; later ones the scripted answer.
    void AnswerRawNext(const std::string& command, int times, const HttpReply& reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int i = 0; i < times; ++i) m_once[command].push_back(reply);
    }

    std::vector<ReceivedRequest> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // The requests of one command, in order.
    std::vector<ReceivedRequest> Requests(const std::string& command) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<ReceivedRequest> out;
        for (const ReceivedRequest& r : m_requests) {
            if (r.command == command) out.push_back(r);
        }
        return out;
    }
    size_t Count(const std::string& command) const { return Requests(command).size(); }
    ReceivedRequest Last() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.empty() ? ReceivedRequest{} : m_requests.back();
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.size();
    }
    int MaxConcurrent() const { return m_maxConcurrent; }
    // TCP connections accepted so far.
    int Connections() const { return m_server.ConnectionCount(); }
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
        r.bodySize = http.body.size();
        SoapRequest soap = ParseSoapRequest(http.body);
        r.operation = soap.operation;
        std::u16string in0 = Utf8ToWide(soap.in0);
        if (r.path == kLookupPath) {
            r.documentUtf8 = soap.in0;
            r.document = in0;
        } else {
            WrapperFields fields;
            r.encrypted = ReadWrapper(in0, fields) && fields.encryption == u"YES";
            r.keySerial = WideToUtf8(fields.deviceSerial);
            std::optional<std::u16string> plain = DecryptRequest(in0);
            r.documentUtf8 = plain ? WideToUtf8(*plain) : std::string();
            if (plain) r.document = *plain;
        }
        r.command = r.Text("commond");
        std::string answer;
        HttpReply raw;
        bool haveRaw = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(r);
            if (auto once = m_once.find(r.command); once != m_once.end() && !once->second.empty()) {
                raw = once->second.front();
                once->second.pop_front();
                haveRaw = true;
            } else if (auto it = m_raw.find(r.command); it != m_raw.end()) {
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
    std::map<std::string, std::deque<HttpReply>> m_once;
    std::vector<ReceivedRequest> m_requests;
    std::atomic<int> m_active{0};
    std::atomic<int> m_maxConcurrent{0};
    std::function<void()> m_during;
    LoopbackServer m_server;  // last: stops before the members it uses go
};

}  // namespace podrix::testing
