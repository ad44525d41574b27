// Every command's request and answer, made by the client's request builders and cipher and
// answered by the service's own handler over a scenario that walks each command through its
// usual outcomes (refused, done, with data).
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/podrix-fuzz-seeds/seeds.h"
#include "foundation/clock.h"
#include "foundation/codepage.h"
#include "foundation/testing/temp_dir.h"
#include "net/testing/upload_day.h"
#include "net/wire/commands.h"
#include "service/command_handler.h"
#include "service/service_store.h"

namespace podrix::seeds {
namespace {

constexpr char kRequestTarget[] = "fuzz_request_document_fuzz";
constexpr char kXmlTarget[] = "fuzz_xml_document";
constexpr char kResponseTarget[] = "fuzz_response_readers";
constexpr char kRuleTarget[] = "fuzz_rule_text_fuzz";

constexpr char kSerial[] = "QS530A0000001234";

RequestHeader Header(int model = 2) {
    return RequestHeader{u"20260318153000", Utf8ToWide(kSerial), model};
}

// Sends requests through the handler and keeps what went each way as seeds.
class Scenario {
public:
    Scenario(SeedFolder& folder, service::ServiceStore& store)
        : m_folder(folder),
          m_handler(store,
                    service::HandlerOptions{"http://127.0.0.1:8090/Myservice/services/Myservice",
                                            "http://127.0.0.1:8090"}) {}

    // One data command: the plaintext document and its wrapper go to the request targets, the
    // answer to the answer targets. Returns the answer (UTF-16, as the client reads it).
    std::u16string Data(const char* name, const std::optional<std::u16string>& document) {
        if (!document) Fail(std::string("the builder refused the ") + name + " request");
        std::string error;
        std::optional<std::u16string> wrapper =
            EncryptRequest(*document, Utf8ToWide(kSerial), &error);
        if (!wrapper) Fail(std::string("cannot encrypt the ") + name + " request: " + error);
        const std::string plain = WideToUtf8(*document);
        const std::string wrapped = WideToUtf8(*wrapper);
        const std::string base = Next(name);
        m_folder.Put(kRequestTarget, base + "_plain.xml", plain);
        m_folder.Put(kRequestTarget, base + "_wrapper.xml", wrapped);
        // Requests are ASCII markup: the byte form keeps it intact for the mutator.
        m_folder.Put(kXmlTarget, base + "_plain_narrow", NarrowInput(plain));
        // Wrappers differ only in their Base64, which the parser takes as plain text: one each
        // for the parser and for the client's side of the wrapper reader (in the answer target)
        // is enough, and fewer large inputs leave the short runs more executions.
        if (!m_wrapperSeeded) {
            m_wrapperSeeded = true;
            m_folder.Put(kXmlTarget, base + "_wrapper_narrow", NarrowInput(wrapped));
            m_folder.Put(kResponseTarget, base + "_wrapper_wide", WideInput(*wrapper));
        }
        return Answer(base, m_handler.HandleData(wrapped, "seeds"));
    }

    // The lookup travels as a plain document.
    std::u16string Lookup(const std::optional<std::u16string>& document) {
        if (!document) Fail("the builder refused the ServerURL request");
        const std::string base = Next("ServerURL");
        m_folder.Put(kRequestTarget, base + "_plain.xml", WideToUtf8(*document));
        m_folder.Put(kXmlTarget, base + "_plain_narrow", NarrowInput(WideToUtf8(*document)));
        return Answer(base, m_handler.HandleLookup(WideToUtf8(*document), "seeds"));
    }

    // A text that is not a wrapper: the service's refusal is an answer like any other.
    void Refused(const char* name, const std::string& in0) {
        Answer(Next(name), m_handler.HandleData(in0, "seeds"));
    }

private:
    std::string Next(const char* name) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%02d_", ++m_step);
        return prefix + std::string(name);
    }

    std::u16string Answer(const std::string& base, const std::string& utf8) {
        if (utf8.empty()) Fail("the service gave no answer for " + base);
        const std::u16string text = Utf8ToWide(utf8);
        m_folder.Put(kResponseTarget, base + "_answer_wide", WideInput(text));
        m_folder.Put(kResponseTarget, base + "_answer_narrow", NarrowInput(utf8));
        // Answers hold Chinese messages: both forms.
        m_folder.Put(kXmlTarget, base + "_answer_wide", WideInput(text));
        m_folder.Put(kXmlTarget, base + "_answer_narrow", NarrowInput(utf8));
        return text;
    }

    SeedFolder& m_folder;
    service::CommandHandler m_handler;
    int m_step = 0;
    bool m_wrapperSeeded = false;
};

UploadDay Day(const char* date, int packet, int steps) {
    return podrix::testing::SampleUploadDay(date, packet, steps);
}

// A day with its hours, one hour holding two records and the next day's hour 0 (slot 24). Kept
// small: the parsers' paths do not grow with the records, and short inputs run faster.
DataUploadRequest Upload() {
    DataUploadRequest r;
    r.header = Header();
    r.dayPackage = 3;
    r.hourPackage = 40;
    r.days = {Day("20260317", 4, 10456)};
    UploadHourGroup g;
    g.date = u"20260317";
    g.slots[7].push_back(UploadHour{{812, 300, 12, 35}, 41});
    g.slots[8].push_back(UploadHour{{1500, 900, 25, 61}, 42});
    g.slots[8].push_back(UploadHour{{20, 0, 1, 1}, 43});
    g.slots[24].push_back(UploadHour{{5, 0, 1, 0}, 44});
    r.hourGroups.push_back(std::move(g));
    return r;
}

}  // namespace

void WriteServiceSeeds(SeedFolder& folder) {
    podrix::testing::TempDir dir;
    podrix::testing::ScopedEnv config("PODRIX_CONFIG", "/nonexistent/podrix.conf");
    FakeClock clock(FromLocalTime(LocalTime{2026, 3, 18, 15, 30, 0, 0}));
    ScopedClock scoped(clock);
    std::string error;
    auto store = service::ServiceStore::Open(dir / "service.db", &error);
    if (!store) Fail("cannot open the service database: " + error);
    Scenario s(folder, *store);

    s.Lookup(BuildServerURLRequest(ServerURLRequest{Header()}));
    BindingQueryRequest query;
    query.header = Header();
    query.goalStepNum = 10000;
    query.weight = 60;
    query.stepWidth = 70;
    query.initDate = u"2026/03/18 15:30:00";
    s.Data("BindingQuery_unbound", BuildBindingQueryRequest(query));
    s.Data("Verification_name",
           BuildVerificationRequest(VerificationRequest{Header(), u"walker", u""}));
    s.Data("Verification_badmobile",
           BuildVerificationRequest(VerificationRequest{Header(), u"walker", u"1390000"}));
    s.Data("Verification",
           BuildVerificationRequest(VerificationRequest{Header(), u"walker", u"13711112222"}));
    std::optional<service::CodeRow> code = store->FindCode("13711112222");
    if (!code) Fail("the service issued no verification code");
    const std::u16string wrong = code->code == "000000" ? u"000001" : u"000000";
    s.Data("Registration_wrongcode", BuildRegistrationRequest(RegistrationRequest{
                                         Header(), u"walker", u"13711112222", wrong}));
    s.Data("Registration", BuildRegistrationRequest(RegistrationRequest{
                               Header(), u"walker", u"13711112222", Utf8ToWide(code->code)}));
    s.Data("BindingQuery_bound", BuildBindingQueryRequest(query));
    s.Data("Binding_unknownuser",
           BuildBindingRequest(BindingRequest{Header(), u"nobody", u"112222", u"0"}));
    s.Data("Binding_wrongpassword",
           BuildBindingRequest(BindingRequest{Header(), u"walker", u"000000", u"0"}));
    s.Data("Synchronized", BuildSynchronizedRequest(SynchronizedRequest{Header(), 12000, 65, 72}));
    s.Data("SetTimezone", BuildSetTimezoneRequest(SetTimezoneRequest{Header(), u"Asia,+08"}));
    const std::u16string rule = u"6,7,8#3000;18,19,20#4000";
    s.Data("AddtionRule", BuildAddtionRuleRequest(AddtionRuleRequest{Header(), rule}));
    s.Data("AddtionRule_refused",
           BuildAddtionRuleRequest(AddtionRuleRequest{Header(), u"6,7,8#3000"}));
    std::u16string bound = s.Data(
        "Binding", BuildBindingRequest(BindingRequest{Header(), u"walker", u"112222", u"0"}));
    s.Data("DataUpload", BuildDataUploadRequest(Upload()));
    s.Data("BindingQuery_held", BuildBindingQueryRequest(query));
    s.Data("LoginWeb", BuildLoginWebRequest(LoginWebRequest{Header(), 2}));
    s.Data("LogCommit", BuildLogCommitRequest(LogCommitRequest{
                            Header(), u"Debian GNU/Linux 12 (bookworm) Linux 6.1.0 (x86_64)\n",
                            u"/usr/bin/firefox", u"2026-03-18 15:30:00 reading done\r\n"}));
    std::u16string rules = s.Data(
        "GetCompetitionRule", BuildGetCompetitionRuleRequest(GetCompetitionRuleRequest{Header()}));
    store->SetBusy(true);
    s.Data("DataUpload_busy", BuildDataUploadRequest(Upload()));
    store->SetBusy(false);
    s.Refused("Refused_plain", "<xml><commond>DataUpload</commond></xml>");

    // Rule texts as they reach the client: the saved one, the competitions' and a refused one.
    GetCompetitionRuleResponse read;
    if (!ReadGetCompetitionRuleResponse(rules, read) || read.activeRules.empty())
        Fail("the competition rule answer holds no rules");
    BindingResponse binding;
    if (!ReadBindingResponse(bound, binding) || binding.addtionrule != rule)
        Fail("the binding answer lacks the saved rule");
    folder.Put(kRuleTarget, "saved", Utf16Bytes(read.savedRule));
    int n = 0;
    for (const CompetitionRule& r : read.activeRules)
        folder.Put(kRuleTarget, "active_" + std::to_string(++n), Utf16Bytes(r.rule));
    folder.Put(kRuleTarget, "refused_one_part", Utf16Bytes(u"6,7,8#3000"));
}

}  // namespace podrix::seeds
