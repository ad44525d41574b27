// The real podrix-service over loopback: both bindings, every command, admin commands,
// persistence across a restart, several clients at once and requests it must refuse.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "service/tests/service_test_support.h"

namespace podrix::service {
namespace {

using podrix::testing::TempDir;
using testing::Header;
using testing::ServiceProcess;
using testing::Upload;
using testing::Wrap;

// Environment for every started service: UTC time and a config path that does not exist.
const std::vector<std::string> kEnv = {"TZ=UTC", "PODRIX_CONFIG=/nonexistent/podrix.conf"};
// The lookup binding's path, used where requests are written by hand.
const std::string kLookupPathForTest = "/ServerControl/services/ServerControl";

int PortOf(const std::string& url) {
    std::size_t colon = url.find(':', 7);
    return std::stoi(url.substr(colon + 1));
}

// A blocking TCP connection to the loopback address; -1 when the connection is refused.
int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A raw HTTP exchange: sends `request`, then reads until the server closes or `readMs` passes.
std::string RawHttp(int port, const std::string& request, bool closeWrite = true,
                    int readMs = 5000) {
    const int fd = Connect(port);
    // Callers search the answer for status lines, which this text does not contain.
    if (fd < 0) return "connect failed";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Half-closing tells the server no more is coming. With closeWrite false the connection stays
    // open, and the read ends only when the server closes or stays silent for readMs.
    if (closeWrite) ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // readMs bounds each wait separately, so a server that keeps sending makes the call last
        // longer.
        if (::poll(&p, 1, readMs) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Waits until the server closes `fd` (true) or `boundMs` passes (false). With `trickle`, sends
// its next byte every 50 ms meanwhile, so no wait for a single read ever runs out. The bound
// only keeps the test from hanging.
bool ClosedByServer(int fd, const std::string& trickle, int boundMs) {
    std::size_t sent = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[512];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero or an error from recv both count as a close.
            if (n <= 0) return true;
            continue;  // an answer (a refusal, say); the close follows
        }
        // Sends one byte per 50 ms poll round. A failed send means the server has already closed.
        if (sent < trickle.size() && ::send(fd, &trickle[sent++], 1, MSG_NOSIGNAL) < 0) return true;
    }
    return false;
}

// Reads one HTTP response with a Content-Length from a connection that stays open; empty when
// none came within `boundMs`.
std::string ReadResponse(int fd, int boundMs = 10000) {
    std::string in;
    char buf[4096];
    for (;;) {
        // The response is complete once the empty line has arrived and the bytes after it reach
        // Content-Length. With "\r\n\r\n" at offset 100 and a length of 50, 154 bytes are needed.
        std::size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos) {
            // Only this exact spelling is recognised, and only before the empty line.
            std::size_t cl = in.find("Content-Length: ");
            if (cl != std::string::npos && cl < head &&
                in.size() >= head + 4 + std::stoul(in.substr(cl + 16))) {
                return in;
            }
        }
        pollfd p{fd, POLLIN, 0};
        // Silence for boundMs or a close before completion gives an empty string, in which
        // callers' find matches nothing.
        if (::poll(&p, 1, boundMs) <= 0) return std::string();
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::string();
        in.append(buf, static_cast<std::size_t>(n));
    }
}

// Escapes text for the in0 element. A carriage return becomes "&#xD;" because XML parsers turn a
// literal CR LF into LF; escaping it keeps the hand-built request's CR LF lines as they were sent.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '\r') {
            out += "&#xD;";
        } else {
            out += c;
        }
    }
    return out;
}

// A SOAP call on the lookup (`AS`) or data (`ns1`) binding as raw bytes.
std::string Envelope(const std::string& op, const std::string& in0) {
    // The op prefix picks the binding: "AS" is declared with the lookup namespace and "ns1" with
    // the data namespace, both on the envelope.
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:ns1=\"urn:podrix:service\" xmlns:AS=\"urn:podrix:servercontrol\">"
           "<SOAP-ENV:Body><" +
           op + ":service><ns1:in0>" + XmlEscape(in0) + "</ns1:in0></" + op +
           ":service></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The declared length is passed apart from the body, so a test can announce more bytes than it
// sends and leave the server waiting for the rest.
std::string Post(const std::string& path, const std::string& body, std::size_t declaredLength) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
           "SOAPAction: \"\"\r\nContent-Length: " +
           std::to_string(declaredLength) + "\r\n\r\n" + body;
}

// A lookup request written by hand with any DeviceType text, for a model name the test chooses
// itself.
std::string ServerUrlRequest(const std::string& model) {
    return "<xml>\r\n<commond>ServerURL</commond>\r\n<SequenceID>20240315101500</SequenceID>\r\n"
           "<ClientVersion>4.1.0</ClientVersion>\r\n<DeviceType>" +
           model + "</DeviceType>\r\n<DeviceSerial>S1</DeviceSerial>\r\n</xml>\r\n";
}

// Each test gets a temporary directory for the started service's files.
class ServiceProcessTest : public ::testing::Test {
protected:
    TempDir m_dir;
};

TEST_F(ServiceProcessTest, LookupAnswersTheDataAddressPerModel) {
    ServiceProcess service(m_dir.Path().string(), {}, kEnv);
    ASSERT_TRUE(service.Ready()) << service.ReadyLine();
    EXPECT_EQ(service.LookupUrl().substr(service.LookupUrl().find('/', 7)),
              "/ServerControl/services/ServerControl");
    // Models 1 to 6. Model 3 is sent as a hand-built "QS322" request and refused with 9006 and no
    // address; every other model gets 0 and the service's data address.
    for (int model = 1; model <= 6; ++model) {
        auto request = BuildServerURLRequest(ServerURLRequest{Header("S1", model)});
        std::string name =
            model == 3 ? "QS322" : WideToUtf8(DeviceTypeName(Command::kDataUpload, model));
        std::string out =
            service.CallLookup(model == 3 ? ServerUrlRequest(name) : WideToUtf8(*request));
        ServerURLResponse resp;
        ASSERT_TRUE(ReadServerURLResponse(Utf8ToWide(out), resp)) << name;
        EXPECT_EQ(resp.resultCode, model == 3 ? 9006 : 0) << name;
        EXPECT_EQ(WideToUtf8(resp.url), model == 3 ? "" : service.DataUrl()) << name;
    }
    EXPECT_EQ(service.Stop(), 0);
}

TEST_F(ServiceProcessTest, RegistrationUploadAndRestartKeepTheData) {
    const std::string serial = "QS530A0000001234";
    std::string dump;
    {
        // This first service is stopped at the end of its scope, so the second one below opens the
        // same directory afresh.
        ServiceProcess service(m_dir.Path().string(), {}, kEnv);
        ASSERT_TRUE(service.Ready()) << service.ReadyLine();
        BindingQueryRequest query;
        query.header = Header(serial);
        BindingQueryResponse q;
        ASSERT_TRUE(ReadBindingQueryResponse(
            Utf8ToWide(service.CallData(Wrap(BuildBindingQueryRequest(query), serial))), q));
        // Before anything is registered, the bind check for this serial answers 1001.
        EXPECT_EQ(q.resultCode, 1001);

        VerificationRequest verify{Header(serial), u"步行者", u"13712345678"};
        BasicResponse v;
        ASSERT_TRUE(ReadVerificationResponse(
            Utf8ToWide(service.CallData(Wrap(BuildVerificationRequest(verify), serial))), v));
        ASSERT_EQ(v.resultCode, 0);
        std::string code;
        // The admin command prints the last code issued for the number. Its first six characters
        // are the code, which the log also shows.
        ASSERT_EQ(service.Admin({"last-code", "13712345678"}, &code), 0);
        code = code.substr(0, 6);
        EXPECT_NE(service.Log().find("Verification code for mobile 13712345678 is " + code),
                  std::string::npos);

        RegistrationRequest reg{Header(serial), u"步行者", u"13712345678", Utf8ToWide(code)};
        BasicResponse r;
        ASSERT_TRUE(ReadRegistrationResponse(
            Utf8ToWide(service.CallData(Wrap(BuildRegistrationRequest(reg), serial))), r));
        EXPECT_EQ(r.resultCode, 0);
        EXPECT_EQ(WideToUtf8(r.message), "恭喜您注册成功，欢迎开始Podrix健康生活(0016)");

        DataUploadResponse up;
        ASSERT_TRUE(ReadDataUploadResponse(
            Utf8ToWide(service.CallData(
                Wrap(BuildDataUploadRequest(Upload(serial, "20240310", 4)), serial))),
            up));
        EXPECT_EQ(up.resultCode, 0);

        // The upload's web address logs the user in once.
        std::string path = WideToUtf8(up.url).substr(service.BaseUrl().size());
        std::string get =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        std::string page = RawHttp(PortOf(service.DataUrl()), get);
        EXPECT_NE(page.find("200 OK"), std::string::npos) << page;
        EXPECT_NE(page.find("步行者"), std::string::npos);
        // The same address fetched a second time is answered 403.
        EXPECT_NE(RawHttp(PortOf(service.DataUrl()), get).find("403"), std::string::npos)
            << "used once";
        EXPECT_EQ(service.Stop(), 0);
    }
    // A new service on the same directory still knows the user, the binding and the four uploaded
    // days.
    ServiceProcess again(m_dir.Path().string(), {}, kEnv);
    ASSERT_TRUE(again.Ready());
    BindingQueryRequest query;
    query.header = Header(serial);
    BindingQueryResponse q;
    ASSERT_TRUE(ReadBindingQueryResponse(
        Utf8ToWide(again.CallData(Wrap(BuildBindingQueryRequest(query), serial))), q));
    EXPECT_EQ(q.resultCode, 0);
    EXPECT_EQ(q.userName, u"步行者");
    EXPECT_EQ(q.lastUploadDate, u"20240313100000");
    EXPECT_EQ(q.lastDayId, 13);
    EXPECT_EQ(q.timeStamp.size(), 14u);
    ASSERT_EQ(again.Admin({"dump", serial}, &dump), 0);
    EXPECT_NE(dump.find("\"owner\": \"步行者\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"dayCount\": 4"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"hourCount\": 12"), std::string::npos) << dump;
}

TEST_F(ServiceProcessTest, AccountAndSettingsCommandsOverLoopback) {
    ServiceProcess service(m_dir.Path().string(), {}, kEnv);
    ASSERT_TRUE(service.Ready());
    const std::string serial = "QS541A0000000042";
    // add-user takes a name and a mobile number, and the binding below uses "000001", the number's
    // last six digits, as the password. A second user with the same name makes the command exit
    // with 1.
    ASSERT_EQ(service.Admin({"add-user", "anna", "13000000001"}), 0);
    EXPECT_EQ(service.Admin({"add-user", "anna", "13000000002"}), 1) << "name taken";

    // Header's second argument sets the device model, here 4, for every request in this test.
    BindingRequest bind{Header(serial, 4), u"anna", u"000001", u"0"};
    BindingResponse b;
    ASSERT_TRUE(ReadBindingResponse(
        Utf8ToWide(service.CallData(Wrap(BuildBindingRequest(bind), serial))), b));
    EXPECT_EQ(b.resultCode, 0);

    SynchronizedRequest sync{Header(serial, 4), 9000, 66, 71};
    BasicResponse s;
    ASSERT_TRUE(ReadSynchronizedResponse(
        Utf8ToWide(service.CallData(Wrap(BuildSynchronizedRequest(sync), serial))), s));
    EXPECT_EQ(s.resultCode, 0);
    AddtionRuleResponse ar;
    ASSERT_TRUE(ReadAddtionRuleResponse(
        Utf8ToWide(service.CallData(
            Wrap(BuildAddtionRuleRequest({Header(serial, 4), u"7#3000;19#3000"}), serial))),
        ar));
    EXPECT_EQ(ar.resultCode, u"0000");
    SetTimezoneResponse tz;
    ASSERT_TRUE(ReadSetTimezoneResponse(
        Utf8ToWide(service.CallData(
            Wrap(BuildSetTimezoneRequest({Header(serial, 4), u"Asia,+09"}), serial))),
        tz));
    EXPECT_EQ(tz.resultCode, u"0000");
    GetCompetitionRuleResponse rules;
    ASSERT_TRUE(ReadGetCompetitionRuleResponse(
        Utf8ToWide(
            service.CallData(Wrap(BuildGetCompetitionRuleRequest({Header(serial, 4)}), serial))),
        rules));
    // The rule text comes back as stored, and its two groups appear as two active rules.
    EXPECT_EQ(rules.savedRule, u"7#3000;19#3000");
    ASSERT_EQ(rules.activeRules.size(), 2u);
    EXPECT_EQ(rules.activeRules[0].name, u"早起健走");
    LoginWebResponse web;
    ASSERT_TRUE(ReadLoginWebResponse(
        Utf8ToWide(service.CallData(Wrap(BuildLoginWebRequest({Header(serial, 4), 2}), serial))),
        web));
    EXPECT_EQ(web.resultCode, 0);
    EXPECT_EQ(web.url.rfind(Utf8ToWide(service.BaseUrl() + "/web/login?token="), 0), 0u);
    BasicResponse log;
    // Log text with '<' and '&' goes through the wrapper and is answered 0.
    ASSERT_TRUE(ReadLogCommitResponse(
        Utf8ToWide(service.CallData(
            Wrap(BuildLogCommitRequest({Header(serial, 4), u"Debian 12", u"", u"a<b&c"}), serial))),
        log));
    EXPECT_EQ(log.resultCode, 0);

    BindingQueryRequest query;
    query.header = Header(serial, 4);
    BindingQueryResponse q;
    ASSERT_TRUE(ReadBindingQueryResponse(
        Utf8ToWide(service.CallData(Wrap(BuildBindingQueryRequest(query), serial))), q));
    EXPECT_EQ(q.goalStepNum, 9000);
    EXPECT_EQ(q.timeZoneText, u"Asia");
    EXPECT_EQ(q.timeZone, 9);

    // Admin switches take effect on the running service.
    auto upload = [&] {
        DataUploadResponse up;
        EXPECT_TRUE(ReadDataUploadResponse(
            Utf8ToWide(service.CallData(
                Wrap(BuildDataUploadRequest(Upload(serial, "20240310", 1)), serial))),
            up));
        return up.resultCode;
    };
    // Admin commands change the running service: with busy on the upload answers 9999, with the
    // device lost 2006, and with both off it goes through.
    ASSERT_EQ(service.Admin({"busy", "on"}), 0);
    EXPECT_EQ(upload(), 9999);
    ASSERT_EQ(service.Admin({"busy", "off"}), 0);
    ASSERT_EQ(service.Admin({"lost", serial, "on"}), 0);
    EXPECT_EQ(upload(), 2006);
    ASSERT_EQ(service.Admin({"lost", serial, "off"}), 0);
    EXPECT_EQ(upload(), 0);
}

TEST_F(ServiceProcessTest, SeveralClientsAtOnceLoseNothing) {
    // Four workers serve six threads at once, each sending four uploads for its own device.
    ServiceProcess service(m_dir.Path().string(), {"--workers", "4"}, kEnv);
    ASSERT_TRUE(service.Ready());
    constexpr int kClients = 6;
    constexpr int kRounds = 4;
    for (int c = 0; c < kClients; ++c) {
        std::string name = "user" + std::to_string(c);
        ASSERT_EQ(service.Admin({"add-user", name, "1300000000" + std::to_string(c)}), 0);
        ASSERT_EQ(service.Admin({"bind", "DEV" + std::to_string(c), name}), 0);
    }
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            std::string serial = "DEV" + std::to_string(c);
            // Each thread has its own SoapBinding and uses it for its four rounds in turn.
            SoapBinding binding(SoapBindingKind::Data, SoapTimeouts{5000, 30000});
            binding.SetEndpoint(service.DataUrl());
            for (int round = 0; round < kRounds; ++round) {
                std::string out;
                char first[16];
                // Rounds start on the 1st, 6th, 11th and 16th of January. With five days each, the
                // four rounds cover the 1st to the 20th without overlap.
                std::snprintf(first, sizeof first, "202401%02d", 1 + round * 5);
                auto doc = BuildDataUploadRequest(Upload(serial, first, 5, 24));
                // A failed call is skipped, so it shows up as a missing success in the count.
                if (binding.Service(Wrap(doc, serial), out) != 0) continue;
                DataUploadResponse up;
                if (ReadDataUploadResponse(Utf8ToWide(out), up) && up.resultCode == 0) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, kClients * kRounds);
    for (int c = 0; c < kClients; ++c) {
        std::string dump;
        ASSERT_EQ(service.Admin({"dump", "DEV" + std::to_string(c)}, &dump), 0);
        // 20 days and 480 hours (20 × 24) for every device: no upload sent from any thread was
        // lost.
        EXPECT_NE(dump.find("\"dayCount\": 20"), std::string::npos);
        EXPECT_NE(dump.find("\"hourCount\": 480"), std::string::npos);
    }
}

TEST_F(ServiceProcessTest, BadInputIsAnsweredOrClosedAndServingGoesOn) {
    // Bodies are limited to 65536 bytes, a stalled read times out after 500 ms, and four workers
    // serve.
    ServiceProcess service(m_dir.Path().string(),
                           {"--max-body", "65536", "--io-timeout-ms", "500", "--workers", "4"},
                           kEnv);
    ASSERT_TRUE(service.Ready());
    const std::string serial = "QS530A0000001234";
    ASSERT_EQ(service.Admin({"add-user", "anna", "13000000001"}), 0);
    ASSERT_EQ(service.Admin({"bind", serial, "anna"}), 0);
    const int port = PortOf(service.DataUrl());
    const std::string dataPath = service.DataUrl().substr(service.BaseUrl().size());

    // A client that stalls half-way holds one worker until its time-out, nobody else.
    std::string partial = Post(dataPath, "<SOAP-ENV:Envelope", 5000);
    std::thread stalled([&] { RawHttp(port, partial, false, 3000); });

    // Undecryptable: a clear answer.
    std::string wrapper = Wrap(BuildDataUploadRequest(Upload(serial, "20240310", 2)), serial);
    std::string broken = wrapper;
    // Cuts four characters just before the end of the ciphertext, so the Base64 no longer decodes
    // and the answer is 9001.
    broken.erase(broken.find("</ciphertext>") - 4, 4);
    DataUploadResponse up;
    ASSERT_TRUE(ReadDataUploadResponse(Utf8ToWide(service.CallData(broken)), up));
    EXPECT_EQ(up.resultCode, 9001);

    // Too large: refused without an answer document.
    auto big = Upload(serial, "20240301", 20, 24, 4);
    EXPECT_EQ(service.CallData(Wrap(BuildDataUploadRequest(big), serial)), "");
    // Sent half and closed; not SOAP at all; an unknown path.
    RawHttp(port, Post(dataPath, "<SOAP-ENV:Envelope xmlns:SOAP-ENV=", 4000));
    // The line above announces 4000 bytes, sends fewer and half-closes. A five-byte body that is
    // not an envelope is answered 400, and a real envelope on an unknown path is answered 404.
    EXPECT_NE(RawHttp(port, Post(dataPath, "hello", 5)).find("HTTP/1.1 400"), std::string::npos);
    const std::string envelope =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    EXPECT_NE(RawHttp(port, Post("/nowhere", envelope, envelope.size())).find("404"),
              std::string::npos);

    // Everyone else is still served.
    ASSERT_TRUE(ReadDataUploadResponse(Utf8ToWide(service.CallData(wrapper)), up));
    // The untouched upload still gets 0 while the stalled connection holds its worker.
    EXPECT_EQ(up.resultCode, 0);
    stalled.join();
    std::string dump;
    ASSERT_EQ(service.Admin({"dump", serial}, &dump), 0);
    EXPECT_NE(dump.find("\"dayCount\": 2"), std::string::npos) << "only the good upload is stored";
    EXPECT_EQ(service.Stop(), 0);
    std::string log = service.Log();
    // The log holds a line for each kind of refusal above.
    EXPECT_NE(log.find("answered 9001"), std::string::npos);
    EXPECT_NE(log.find("not read"), std::string::npos);
    EXPECT_NE(log.find("no such service path"), std::string::npos);
    EXPECT_NE(log.find("body larger than 65536 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("no SOAP envelope in the body"), std::string::npos);
}

// The given settings followed by the common ones in kEnv.
std::vector<std::string> EnvWith(std::vector<std::string> settings) {
    settings.insert(settings.end(), kEnv.begin(), kEnv.end());
    return settings;
}

// The start of a request that never ends, sent a byte at a time.
const std::string kEndlessHeaders =
    "POST /Myservice/services/Myservice HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " +
    std::string(4000, 'a');

// Clients that each send `text` a byte every 50 ms until they are dropped.
class TricklingClients {
public:
    // Each client is a thread with a connection of its own. A failed connect leaves fd at -1, so
    // its first send fails and is counted like a close by the service.
    TricklingClients(int port, int count, const std::string& text) {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this, port, text] {
                int fd = Connect(port);
                // m_done ends the trickle at once; otherwise it stops after the whole text or at
                // the first failed send.
                for (std::size_t k = 0; !m_done && k < text.size(); ++k) {
                    if (::send(fd, &text[k], 1, MSG_NOSIGNAL) < 0) {
                        ++m_closedEarly;
                        break;
                    }
                    ::poll(nullptr, 0, 50);
                }
                ::close(fd);
            });
        }
    }
    ~TricklingClients() { Stop(); }
    // How many were dropped by the service.
    int Stop() {
        m_done = true;
        for (auto& t : m_threads) t.join();
        m_threads.clear();
        return m_closedEarly;
    }

private:
    // Both are atomic because the client threads read m_done and add to m_closedEarly while the
    // test thread uses them too.
    std::atomic<bool> m_done{false};
    std::atomic<int> m_closedEarly{0};
    std::vector<std::thread> m_threads;
};

// Two workers face eight silent and four trickling connections. With every timeout set to 60 s,
// none of them is closed by a deadline during the test.
TEST_F(ServiceProcessTest, IdleAndTricklingConnectionsDoNotHoldOffOtherClients) {
    // Far more silent and trickling connections than workers, none near a deadline.
    ServiceProcess service(m_dir.Path().string(), {"--workers", "2", "--io-timeout-ms", "60000"},
                           EnvWith({"PODRIX_SERVICE_HEADER_TIMEOUT_MS=60000"}));
    ASSERT_TRUE(service.Ready());
    const int port = PortOf(service.DataUrl());
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(Connect(port));
    TricklingClients tricklers(port, 4, kEndlessHeaders);
    ::poll(nullptr, 0, 200);  // let them all reach the service first

    // A lookup, then a whole upload and a follow-up on one kept-alive connection.
    auto lookup = BuildServerURLRequest(ServerURLRequest{Header("S1", 2)});
    ServerURLResponse resp;
    EXPECT_TRUE(ReadServerURLResponse(Utf8ToWide(service.CallLookup(WideToUtf8(*lookup))), resp));
    EXPECT_EQ(resp.resultCode, 0);
    const std::string serial = "QS530A0000001234";
    ASSERT_EQ(service.Admin({"add-user", "anna", "13000000001"}), 0);
    ASSERT_EQ(service.Admin({"bind", serial, "anna"}), 0);
    // One binding sends both uploads, so the second can reuse its kept-alive connection while the
    // others still hold theirs.
    SoapBinding binding(SoapBindingKind::Data, SoapTimeouts{5000, 20000});
    binding.SetEndpoint(service.DataUrl());
    for (const char* first : {"20240301", "20240310"}) {
        std::string out;
        ASSERT_EQ(binding.Service(
                      Wrap(BuildDataUploadRequest(Upload(serial, first, 5, 24)), serial), out),
                  0)
            << first;
        DataUploadResponse up;
        ASSERT_TRUE(ReadDataUploadResponse(Utf8ToWide(out), up));
        EXPECT_EQ(up.resultCode, 0);
    }
    // No trickling client was dropped, so the others were served without closing anyone.
    EXPECT_EQ(tricklers.Stop(), 0) << "no deadline was near";
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(service.Stop(), 0);
}

TEST_F(ServiceProcessTest, RequestHeadersHaveAWholeDeadlineAndBodiesTheIoTimeout) {
    // The header deadline is 300 ms and the body time-out 30 s.
    ServiceProcess service(m_dir.Path().string(), {"--workers", "2", "--io-timeout-ms", "30000"},
                           EnvWith({"PODRIX_SERVICE_HEADER_TIMEOUT_MS=300"}));
    ASSERT_TRUE(service.Ready());
    const int port = PortOf(service.DataUrl());
    const std::string dataPath = service.DataUrl().substr(service.BaseUrl().size());

    // Silent, trickling, and a kept-alive connection trickling its next request: each is closed
    // at its header deadline although no single read waits long.
    int kept = Connect(port);
    // The kept connection first has a whole lookup answered, so what it trickles afterwards is its
    // second request.
    std::string lookup = Post(kLookupPathForTest, Envelope("AS", ServerUrlRequest("QS530")),
                              Envelope("AS", ServerUrlRequest("QS530")).size());
    ::send(kept, lookup.data(), lookup.size(), MSG_NOSIGNAL);
    EXPECT_NE(ReadResponse(kept).find("HTTP/1.1 200"), std::string::npos);
    struct Case {
        const char* what;
        int fd;
        std::string trickle;
    } cases[] = {{"silent", Connect(port), ""},
                 {"trickling", Connect(port), kEndlessHeaders},
                 {"kept alive, trickling", kept, kEndlessHeaders}};
    std::vector<std::thread> watchers;
    bool closed[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        // Each watcher writes only its own element, and all are joined before any element is read.
        // The 15 s only bounds the wait, against a header deadline of 300 ms.
        watchers.emplace_back(
            [&, i] { closed[i] = ClosedByServer(cases[i].fd, cases[i].trickle, 15000); });
    }
    for (auto& t : watchers) t.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(closed[i]) << cases[i].what;
        ::close(cases[i].fd);
    }

    // A body slower than the header deadline is read whole, and the connection serves a
    // follow-up request sent after a pause longer than that deadline.
    const std::string serial = "QS530A0000001234";
    ASSERT_EQ(service.Admin({"add-user", "anna", "13000000001"}), 0);
    ASSERT_EQ(service.Admin({"bind", serial, "anna"}), 0);
    std::string body =
        Envelope("ns1", Wrap(BuildDataUploadRequest(Upload(serial, "20240310", 20, 24)), serial));
    std::string request = Post(dataPath, body, body.size());
    int fd = Connect(port);
    // The headers go at once, well inside 300 ms. The body follows in four slices 150 ms apart,
    // about 600 ms in all: past the header deadline but far within the body time-out.
    const std::size_t headerEnd = request.find("\r\n\r\n") + 4;
    ::send(fd, request.data(), headerEnd, MSG_NOSIGNAL);
    // Rounds up so that four slices cover the body. A 1000-byte body gives slices of 251, sent as
    // 251, 251, 251 and 247.
    const std::size_t slice = (request.size() - headerEnd) / 4 + 1;
    for (std::size_t at = headerEnd; at < request.size(); at += slice) {
        ::poll(nullptr, 0, 150);
        ::send(fd, request.data() + at, std::min(slice, request.size() - at), MSG_NOSIGNAL);
    }
    std::string answer = ReadResponse(fd);
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 300);
    // The inner answer document is escaped inside the SOAP body, so its tags appear as &lt; and
    // &gt;.
    EXPECT_NE(answer.find("ResultCode&gt;0&lt;"), std::string::npos) << answer;
    ::poll(nullptr, 0, 600);
    ::send(fd, lookup.data(), lookup.size(), MSG_NOSIGNAL);
    // The lookup is sent after a 600 ms pause, twice the header deadline, and is still answered on
    // the same connection.
    EXPECT_NE(ReadResponse(fd).find("HTTP/1.1 200"), std::string::npos) << "kept alive";
    ::close(fd);
    std::string dump;
    ASSERT_EQ(service.Admin({"dump", serial}, &dump), 0);
    EXPECT_NE(dump.find("\"dayCount\": 20"), std::string::npos);
    EXPECT_EQ(service.Stop(), 0);
    // The log names the header deadline that closed the three connections.
    EXPECT_NE(service.Log().find("request line and headers not complete within 300 ms"),
              std::string::npos);
}

// Also requests sent back to back: what the service read past one request is the next one's start.
TEST_F(ServiceProcessTest, RequestHeadersEndAtTheirEmptyLineInEveryForm) {
    ServiceProcess service(m_dir.Path().string(), {},
                           EnvWith({"PODRIX_SERVICE_HEADER_TIMEOUT_MS=5000"}));
    ASSERT_TRUE(service.Ready());
    const int port = PortOf(service.DataUrl());
    // `get` lacks its empty line. The "two pages" case adds one, making a whole request followed
    // by `last`.
    const std::string get = "GET /web/login?token=x HTTP/1.1\r\nHost: x\r\n";
    const std::string last =
        "GET /web/login?token=x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // A whole lookup without Connection: close, so three in a row can each be answered on one
    // connection.
    const std::string body = Envelope("AS", ServerUrlRequest("QS530"));
    const std::string lookup = Post(kLookupPathForTest, body, body.size());
    // Each case counts how many times its status line appears. Leading blank lines are passed
    // over, LF alone ends lines like CR LF, and back-to-back requests each get their own answer.
    struct Case {
        const char* what;
        std::string request;
        const char* status;
        int answers;
    } cases[] = {
        {"CR LF", last, "HTTP/1.1 403", 1},
        {"LF only", "GET /web/login?token=x HTTP/1.1\nHost: x\nConnection: close\n\n",
         "HTTP/1.1 403", 1},
        {"blank lines first", "\r\n\r\n" + last, "HTTP/1.1 403", 1},
        {"two pages at once", get + "\r\n" + last, "HTTP/1.1 403", 2},
        {"three lookups at once", lookup + lookup + lookup, "HTTP/1.1 200", 3},
    };
    for (const Case& c : cases) {
        // The connection stays open for writing; reading ends when the server closes or after 2 s
        // of silence.
        std::string answer = RawHttp(port, c.request, false, 2000);
        int found = 0;
        // Each step resumes one past the last match, so every occurrence is counted once.
        for (std::size_t at = 0; (at = answer.find(c.status, at)) != std::string::npos; ++at)
            ++found;
        EXPECT_EQ(found, c.answers) << c.what << "\n" << answer;
    }
}

// A connection from the loopback address `from` (any of 127.0.0.0/8 reaches the service).
int ConnectFrom(int port, const std::string& from) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The local address is bound before connecting, with port 0, so the system picks the local
    // port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server has closed `fd` (an end of input is waiting).
bool Closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout: with nothing to read, the connection counts as open.
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    // MSG_PEEK leaves any data unread. A read of zero or an error means closed, while pending data
    // counts as open.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// How many of `fds` the server closed, waiting until at least `atLeast` are (or `boundMs`
// passed: the bound only keeps the test from hanging).
int ClosedCount(const std::vector<int>& fds, int atLeast, int boundMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        int closed = 0;
        for (int fd : fds) closed += Closed(fd) ? 1 : 0;
        // Checks again every 20 ms.
        if (closed >= atLeast || std::chrono::steady_clock::now() >= end) return closed;
        ::poll(nullptr, 0, 20);
    }
}

TEST_F(ServiceProcessTest, ConnectionsOfOneSenderAreBoundedAndTheIdleOnesGoFirst) {
    // At most three connections per sender. The 60 s header deadline keeps deadlines from closing
    // any idle connection here.
    ServiceProcess service(m_dir.Path().string(), {"--workers", "4"},
                           EnvWith({"PODRIX_SERVICE_MAX_PEER_CONNECTIONS=3",
                                    "PODRIX_SERVICE_HEADER_TIMEOUT_MS=60000"}));
    ASSERT_TRUE(service.Ready());
    const int port = PortOf(service.DataUrl());
    // Idle connections from five loopback addresses: one sender, so at most three stay.
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i)
        idle.push_back(ConnectFrom(port, "127.0.0." + std::to_string(1 + i % 5)));
    for (int fd : idle) ASSERT_GE(fd, 0);
    // A request gets in past them: the oldest idle connection makes room. (The service closes
    // this one itself, so it no longer counts once the answer has been read.)
    const std::string body = Envelope("AS", ServerUrlRequest("QS530"));
    std::string lookup = Post(kLookupPathForTest, body, body.size());
    // Inserted after the request line, so the service closes this connection once it has answered.
    lookup.insert(lookup.find("\r\n") + 2, "Connection: close\r\n");
    const std::string answer = RawHttp(port, lookup, false);
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_NE(answer.find("ResultCode&gt;0&lt;"), std::string::npos) << answer;
    // Ten idle connections plus the lookup against a bound of three means 10 + 1 - 3 = 8 must be
    // closed, starting from the oldest.
    EXPECT_GE(ClosedCount(idle, 8), 8);
    EXPECT_TRUE(Closed(idle.front()));
    EXPECT_FALSE(Closed(idle.back())) << "the newest idle connection stays";

    // Connections whose requests are being served are never closed for another: with three of
    // them (bodies still to come) a fourth connection is refused.
    const std::string dataPath = service.DataUrl().substr(service.BaseUrl().size());
    const std::string partial = Post(dataPath, "<SOAP-ENV:Envelope", 5000);
    std::vector<int> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(ConnectFrom(port, "127.0.0." + std::to_string(2 + i)));
        ::send(busy.back(), partial.data(), partial.size(), MSG_NOSIGNAL);
    }
    // A further request from the same sender is answered 503.
    std::string refused = RawHttp(port, "GET /web/login HTTP/1.1\r\nHost: x\r\n\r\n", false);
    EXPECT_NE(refused.find("HTTP/1.1 503"), std::string::npos) << refused;
    for (int fd : busy) ::close(fd);
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(service.Stop(), 0);
    const std::string log = service.Log();
    // The log names the bound reached and the order in which connections are closed.
    EXPECT_NE(log.find("refused: 3 connections open from loopback addresses"), std::string::npos)
        << log;
    EXPECT_NE(log.find("the connections that sent least are closed first"), std::string::npos);
}

// Another local user that keeps as many idle connections open as the service takes, renewing
// each the service closes: the first 70 from 127.0.0.1, the clients' own address, the others
// from further loopback addresses.
class IdleHoarder {
public:
    // Every 20 ms round, the thread drops the connections the service closed and opens new ones
    // until it holds `count` again or a connect fails.
    IdleHoarder(int port, int count) {
        m_thread = std::thread([this, port, count] {
            std::vector<int> fds;
            while (!m_done) {
                for (int& fd : fds) {
                    if (Closed(fd)) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                // Closed connections were marked -1 above and are removed here.
                fds.erase(std::remove(fds.begin(), fds.end(), -1), fds.end());
                while (static_cast<int>(fds.size()) < count && !m_done) {
                    const std::size_t n = fds.size();
                    int fd = ConnectFrom(port, "127.0.0." + std::to_string(n < 70 ? 1 : 2 + n % 4));
                    if (fd < 0) break;
                    fds.push_back(fd);
                    ++m_opened;
                }
                ::poll(nullptr, 0, 20);
            }
            for (int fd : fds) ::close(fd);
        });
    }
    ~IdleHoarder() { Stop(); }
    // How many connections it opened in all.
    int Stop() {
        m_done = true;
        // The joinable check lets the destructor call Stop again after the test has.
        if (m_thread.joinable()) m_thread.join();
        return m_opened;
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<int> m_opened{0};
    std::thread m_thread;
};

TEST_F(ServiceProcessTest, ASyncSucceedsWhileAnotherLocalUserHoardsIdleConnections) {
    ServiceProcess service(m_dir.Path().string(), {},
                           EnvWith({"PODRIX_SERVICE_HEADER_TIMEOUT_MS=60000",
                                    "PODRIX_SERVICE_IDLE_TIMEOUT_MS=60000"}));
    ASSERT_TRUE(service.Ready());
    const int port = PortOf(service.DataUrl());
    const std::string serial = "QS530A0000001234";
    ASSERT_EQ(service.Admin({"add-user", "anna", "13000000001"}), 0);
    ASSERT_EQ(service.Admin({"bind", serial, "anna"}), 0);
    // A hundred idle connections from another local user. Header and idle time-outs are both 60 s,
    // so no time-out frees any of them here; the loop below waits up to 500 × 20 ms for the log to
    // report a bound.
    IdleHoarder hoarder(port, 100);
    // Until the service reached its bound (the bound on the wait only keeps the test from
    // hanging).
    for (int i = 0; i < 500 && service.Log().find("at a bound") == std::string::npos; ++i)
        ::poll(nullptr, 0, 20);

    // The client's lookup, bind check and upload, each on a connection of its own.
    auto lookup = WideToUtf8(*BuildServerURLRequest(ServerURLRequest{Header(serial, 2)}));
    // Each of the client's three calls needs a connection of its own while the hoarder holds as
    // many as the service takes, and all three must succeed.
    ServerURLResponse url;
    ASSERT_TRUE(ReadServerURLResponse(Utf8ToWide(service.CallLookup(lookup)), url));
    EXPECT_EQ(url.resultCode, 0);
    BindingQueryRequest query;
    query.header = Header(serial, 2);
    BindingQueryResponse held;
    ASSERT_TRUE(ReadBindingQueryResponse(
        Utf8ToWide(service.CallData(Wrap(BuildBindingQueryRequest(query), serial))), held));
    EXPECT_EQ(held.resultCode, 0);
    DataUploadResponse up;
    ASSERT_TRUE(ReadDataUploadResponse(
        Utf8ToWide(service.CallData(
            Wrap(BuildDataUploadRequest(Upload(serial, "20240310", 5, 24)), serial))),
        up));
    EXPECT_EQ(up.resultCode, 0);
    EXPECT_GT(hoarder.Stop(), 64);
    EXPECT_EQ(service.Stop(), 0);
}

// Descriptors this process holds open while the service starts, so that it inherits them.
class InheritedDescriptors {
public:
    explicit InheritedDescriptors(int count) {
        // Descriptors opened without O_CLOEXEC stay open across exec, so the service started
        // meanwhile inherits them.
        for (int i = 0; i < count; ++i) m_fds.push_back(::open("/dev/null", O_RDONLY));
    }
    ~InheritedDescriptors() {
        for (int fd : m_fds) ::close(fd);
    }

private:
    std::vector<int> m_fds;
};

TEST_F(ServiceProcessTest, AtTheDescriptorLimitIdleConnectionsMakeRoomAndTheLogSaysItOnce) {
    // The service starts with a limit of 160 descriptors of which 100 are taken already, so it
    // runs out before its own bound of connections (160 - 64) is reached.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::unique_ptr<ServiceProcess> service;
    {
        InheritedDescriptors taken(100);
        rlimit low = saved;
        // The lower limit is in force only while the service starts: the child inherits 160, and
        // the test restores its own limit right after. The block's end closes the test's copies,
        // while the service keeps its own.
        low.rlim_cur = 160;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        service =
            std::make_unique<ServiceProcess>(m_dir.Path().string(), std::vector<std::string>{},
                                             EnvWith({"PODRIX_SERVICE_MAX_PEER_CONNECTIONS=1000",
                                                      "PODRIX_SERVICE_HEADER_TIMEOUT_MS=60000"}));
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    }
    ASSERT_TRUE(service->Ready());
    const int port = PortOf(service->DataUrl());
    std::vector<int> idle;
    // 120 connections on top of the 100 inherited descriptors exceed the limit of 160.
    for (int i = 0; i < 120; ++i) idle.push_back(Connect(port));
    // Requests still get in, one after another.
    auto lookup = WideToUtf8(*BuildServerURLRequest(ServerURLRequest{Header("S1", 2)}));
    // Each lookup needs a descriptor, which the service gets by closing idle connections.
    for (int i = 0; i < 3; ++i) {
        ServerURLResponse resp;
        EXPECT_TRUE(ReadServerURLResponse(Utf8ToWide(service->CallLookup(lookup)), resp)) << i;
        EXPECT_EQ(resp.resultCode, 0);
    }
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(service->Stop(), 0);
    const std::string log = service->Log();
    EXPECT_NE(log.find("(descriptor limit 160)"), std::string::npos) << "read at the start";
    // Log lines mentioning accept must number between one and four, so the shortage is not logged
    // once per connection.
    int lines = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines += line.find("accept") != std::string::npos;
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 4) << log.substr(0, 2000);
}

TEST_F(ServiceProcessTest, ItsFilesArePrivateWhateverTheUmask) {
    // Under umask 022, new files would be readable by others (0644). The service starts under it,
    // and the test's umask is restored right after.
    const mode_t old = ::umask(022);
    {
        ServiceProcess service(m_dir.Path().string(), {}, kEnv);
        ::umask(old);
        ASSERT_TRUE(service.Ready());
        // A registration writes the database (and so its -wal and -shm) and the log.
        ASSERT_EQ(service.Admin({"add-user", "anna", "13000000001"}), 0);
        auto lookup = WideToUtf8(*BuildServerURLRequest(ServerURLRequest{Header("S1", 2)}));
        EXPECT_NE(service.CallLookup(lookup), "");
        // The database, its -wal and -shm files and the first log file must each be 0600.
        for (const std::string& file : {service.Db(), service.Db() + "-wal", service.Db() + "-shm",
                                        (m_dir.Path() / "service.log.0").string()}) {
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        }
        EXPECT_EQ(service.Stop(), 0);
    }
    ::umask(old);
}

// Forwards every connection it takes to the service's port, as a reverse proxy does.
class Forwarder {
public:
    // Listens on a port the system picks on the loopback address. The target can be set later
    // because the service needs the proxy's port before the service's own port is known.
    explicit Forwarder(int target) : m_target(target) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    ~Forwarder() {
        m_done = true;
        // The acceptor is joined before the pumps because it is the only thread that adds to
        // m_pumps.
        if (m_acceptor.joinable()) m_acceptor.join();
        for (auto& t : m_pumps) t.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }
    int Forwarded() const { return m_forwarded; }
    void SetTarget(int target) { m_target = target; }
    void Start() {
        m_acceptor = std::thread([this] {
            while (!m_done) {
                pollfd p{m_listen, POLLIN, 0};
                // Waits in 50 ms steps, so m_done is seen soon after it is set.
                if (::poll(&p, 1, 50) <= 0) continue;
                int in = ::accept(m_listen, nullptr, nullptr);
                int out = Connect(m_target);
                if (in < 0 || out < 0) continue;
                ++m_forwarded;
                m_pumps.emplace_back([this, in, out] { Pump(in, out); });
            }
        });
    }

private:
    // Copies from whichever side has data to the other. A close, an error or a short send ends the
    // loop, and both connections are closed.
    void Pump(int a, int b) {
        char buf[16384];
        while (!m_done) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            // When the first entry has events, side a is read; otherwise side b.
            int from = p[0].revents ? a : b, to = from == a ? b : a;
            ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0 || ::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        }
        ::close(a);
        ::close(b);
    }

    // Atomic because SetTarget writes it on the test thread while the acceptor thread reads it.
    std::atomic<int> m_target;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_forwarded{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_pumps;
};

TEST_F(ServiceProcessTest, LookupAnswersThePublicDataAddressAClientReachesThroughAProxy) {
    // Target 0 for now: the service must start with the proxy's address as its public one before
    // its own port is known.
    Forwarder proxy(0);
    const std::string publicUrl =
        "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/Myservice/services/Myservice";
    ServiceProcess service(m_dir.Path().string(), {},
                           EnvWith({"PODRIX_SERVICE_PUBLIC_DATA_URL=" + publicUrl}));
    ASSERT_TRUE(service.Ready());
    proxy.SetTarget(PortOf(service.DataUrl()));
    proxy.Start();
    const std::string serial = "QS530A0000001234";
    ASSERT_EQ(service.Admin({"add-user", "anna", "13000000001"}), 0);
    ASSERT_EQ(service.Admin({"bind", serial, "anna"}), 0);

    auto lookup = WideToUtf8(*BuildServerURLRequest(ServerURLRequest{Header(serial, 2)}));
    ServerURLResponse url;
    ASSERT_TRUE(ReadServerURLResponse(Utf8ToWide(service.CallLookup(lookup)), url));
    // The lookup answers the public address, and the upload sent to that address reaches the
    // service through the proxy.
    EXPECT_EQ(WideToUtf8(url.url), publicUrl);
    DataUploadResponse up;
    ASSERT_TRUE(ReadDataUploadResponse(
        Utf8ToWide(ServiceProcess::Call(
            SoapBindingKind::Data, WideToUtf8(url.url),
            Wrap(BuildDataUploadRequest(Upload(serial, "20240310", 2)), serial))),
        up));
    EXPECT_EQ(up.resultCode, 0);
    EXPECT_EQ(WideToUtf8(up.url).rfind(
                  "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/web/login?token=", 0),
              0u)
        << "web addresses follow the public address";
    EXPECT_GE(proxy.Forwarded(), 1);
    EXPECT_EQ(service.Stop(), 0);

    // An address that is not one stops the start.
    std::string out;
    // A public address with the scheme "ftp" makes the start fail with exit status 2. timeout
    // bounds the run in case the service starts instead.
    const std::string bad = "PODRIX_SERVICE_PUBLIC_DATA_URL=ftp://x/y";
    int rc = std::system(("timeout 20 env " + bad + " '" + ServiceProcess::Binary() + "' --db '" +
                          (m_dir.Path() / "other.db").string() + "' --listen 127.0.0.1:0 " +
                          ">/dev/null 2>&1")
                             .c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << rc;
}

TEST_F(ServiceProcessTest, StopEndsReadsThatWaitForAClient) {
    // A 120 s I/O time-out, so a stop that waited for reads to time out would overrun the 30 s
    // bound below.
    ServiceProcess service(m_dir.Path().string(), {"--workers", "2", "--io-timeout-ms", "120000"},
                           kEnv);
    ASSERT_TRUE(service.Ready());
    const int port = PortOf(service.DataUrl());
    const std::string dataPath = service.DataUrl().substr(service.BaseUrl().size());
    // A body that stops half-way, a silent connection and a kept-alive one between requests.
    int halfBody = Connect(port);
    std::string partial = Post(dataPath, "<SOAP-ENV:Envelope", 5000);
    ::send(halfBody, partial.data(), partial.size(), MSG_NOSIGNAL);
    int silent = Connect(port);
    int kept = Connect(port);
    std::string lookup = Post(kLookupPathForTest, Envelope("AS", ServerUrlRequest("QS530")),
                              Envelope("AS", ServerUrlRequest("QS530")).size());
    ::send(kept, lookup.data(), lookup.size(), MSG_NOSIGNAL);
    // This connection has been answered and now sits between requests, the third kind of waiting
    // read.
    EXPECT_NE(ReadResponse(kept).find("HTTP/1.1 200"), std::string::npos);
    ::poll(nullptr, 0, 200);  // the half body is being read

    EXPECT_EQ(service.StopWithin(30000), 0) << "stop waited for a blocked read";
    EXPECT_NE(service.Log().find("the service is stopping"), std::string::npos);
    for (int fd : {halfBody, silent, kept}) ::close(fd);
}
}  // namespace
}  // namespace podrix::service
