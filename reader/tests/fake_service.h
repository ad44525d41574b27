// A stand-in for the service on loopback: the lookup binding answers ServerURL with the data
// binding's address, the data binding decrypts the reader's BindingQuery and answers it as the
// test configures. Every request it understood is kept for the test to inspect.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "net/soap/testing/loopback_server.h"
#include "net/wire/commands.h"
#include "net/wire/xml_document.h"

namespace podrix::reader::testing {

// Requests for this target get the lookup answer. Every other target is handled as the data
// binding.
inline constexpr char kLookupPath[] = "/ServerControl/services/ServerControl";
inline constexpr char kDataPath[] = "/Myservice/services/Myservice";

// Each field becomes one element of the BindingQuery answer. An empty `initDate` drops the
// InitDate element altogether.
struct BindAnswerConfig {
    bool httpError = false;  // answer the BindingQuery with HTTP 500
    int resultCode = 0;
    std::string userName = "walker";
    std::string lastUploadDate = "20130716093000";
    int lastDayID = 3;
    int lastHourID = 101;
    std::string timeStamp = "20130718120005";
    int weight = 60;
    int stride = 70;
    int goal = 10000;
    std::optional<std::string> initDate = std::string("20130701080000");
};

struct SeenBindingQuery {
    std::string keySerial;    // the wrapper's deviceserial
    std::u16string document;  // decrypted request
    // Parses the stored request again on each call. Returns "?" when the element is absent, so a
    // missing element never matches an expected value.
    std::string Element(const char16_t* name) const {
        podrix::XmlDocument doc;
        doc.SetDocument(document);
        return doc.FindChildElement(name) ? WideToUtf8(doc.ChildText()) : std::string("?");
    }
};

class FakeService {
public:
    // The server is declared after the state that the callback reads, so it is built only once
    // that state exists.
    FakeService()
        : m_server(
              [this](const podrix::testing::HttpRequest& request) { return Answer(request); }) {}

    std::string LookupUrl() const { return m_server.Url(kLookupPath); }
    std::string DataUrl() const { return m_server.Url(kDataPath); }

    // `m_lookups` is never reset, so failures are counted from the service's first lookup. For
    // example, n = 2 makes lookups 1 and 2 answer HTTP 500 and the third answer with the URL.
    void SetLookupFailures(int n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lookupFailures = n;
    }
    void SetBindAnswer(const BindAnswerConfig& config) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bind = config;
    }
    int LookupCount() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lookups;
    }
    std::vector<SeenBindingQuery> BindingQueries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queries;
    }

private:
    podrix::testing::HttpReply Answer(const podrix::testing::HttpRequest& request) {
        // The body is parsed before taking the lock; only the shared counters and records need it.
        podrix::testing::SoapRequest soap = podrix::testing::ParseSoapRequest(request.body);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (request.target == kLookupPath) {
            ++m_lookups;
            if (m_lookups <= m_lookupFailures) {
                return podrix::testing::HttpReply{podrix::testing::HttpResponse(500, "busy")};
            }
            // The URL handed back is this same server's data path, so the reader's next request
            // returns here.
            std::string out = "<xml>\r\n<SequenceID>20130718120000</SequenceID>\r\n<Url>" +
                              DataUrl() +
                              "</Url>\r\n<ResultCode>0</ResultCode>\r\n<Message/>\r\n</xml>\r\n";
            return podrix::testing::SoapAnswer(out, true);
        }
        podrix::WrapperFields wrapper;
        std::optional<std::u16string> document = podrix::DecryptRequest(Utf8ToWide(soap.in0));
        // A request must both unwrap and decrypt. If either step fails, it gets HTTP 500 and is
        // not recorded.
        if (!podrix::ReadWrapper(Utf8ToWide(soap.in0), wrapper) || !document) {
            return podrix::testing::HttpReply{podrix::testing::HttpResponse(500, "bad request")};
        }
        // Recorded before the `httpError` check, so a query answered with an error still appears
        // in BindingQueries.
        m_queries.push_back({WideToUtf8(wrapper.deviceSerial), *document});
        if (m_bind.httpError) {
            return podrix::testing::HttpReply{podrix::testing::HttpResponse(500, "down")};
        }
        const BindAnswerConfig& b = m_bind;
        // The last upload, last IDs, time stamp and BindInfo values all come from the current
        // `m_bind`. Only SequenceID, ServerVersion and TimeZone are fixed.
        std::string out =
            "<xml>\r\n<SequenceID>x</SequenceID>\r\n<ServerVersion>1</ServerVersion>\r\n"
            "<TimeZone>Asia,8</TimeZone>\r\n<ResultCode>" +
            std::to_string(b.resultCode) + "</ResultCode>\r\n<Message/>\r\n<UserName>" +
            b.userName + "</UserName>\r\n<LastUploadDate>" + b.lastUploadDate +
            "</LastUploadDate>\r\n<LastDayID>" + std::to_string(b.lastDayID) +
            "</LastDayID>\r\n<LastHourID>" + std::to_string(b.lastHourID) +
            "</LastHourID>\r\n<TimeStamp>" + b.timeStamp +
            "</TimeStamp>\r\n<UpdateUrl/>\r\n<BindInfo>\r\n<GoalStepNum>" + std::to_string(b.goal) +
            "</GoalStepNum>\r\n<Weight>" + std::to_string(b.weight) + "</Weight>\r\n<StepWidth>" +
            std::to_string(b.stride) + "</StepWidth>\r\n" +
            (b.initDate ? "<InitDate>" + *b.initDate + "</InitDate>\r\n" : "") +
            "</BindInfo>\r\n</xml>\r\n";
        return podrix::testing::SoapAnswer(out);
    }

    // `mutable` so the const accessors can lock it.
    mutable std::mutex m_mutex;
    int m_lookupFailures = 0;
    int m_lookups = 0;
    BindAnswerConfig m_bind;
    std::vector<SeenBindingQuery> m_queries;
    // Members are destroyed in reverse order, so this one goes first.
    podrix::testing::LoopbackServer m_server;  // last: stops before the state it uses goes
};

}  // namespace podrix::reader::testing
