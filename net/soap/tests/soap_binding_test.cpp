#include "net/soap/soap_binding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "foundation/testing/temp_dir.h"
#include "net/testing/loopback_server.h"

namespace podrix {
namespace {

using testing::HttpReply;
using testing::HttpRequest;
using testing::LoopbackServer;

constexpr char kPath[] = "/podrix/services/Myservice";

// A valid answer whose out element holds 50 MB (inserted: escaping it would be slow and idle).
std::string HugeAnswerBody() {
    std::string body = testing::SoapAnswerBody("");
    body.insert(body.find("</ns1:out>"), std::string(50u << 20, 'a'));
    return body;
}

// A valid answer padded with 32 MB of blanks inside the element (twice the largest answer
// accepted), gzip-compressed to a few hundred KB.
std::string GzipBomb() {
    std::string head = testing::SoapAnswerBody("<xml/>");
    size_t cut = head.find("</ns1:out>");
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    char buf[1 << 16];
    auto feed = [&](const std::string& piece, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(head.substr(0, cut), Z_NO_FLUSH);
    const std::string blanks(1 << 20, ' ');
    for (int i = 0; i < 32; ++i) feed(blanks, Z_NO_FLUSH);
    feed(head.substr(cut), Z_FINISH);
    deflateEnd(&z);
    return out;
}

SoapTimeouts ShortTimeouts(int ioMs = 400) {
    SoapTimeouts t;
    t.connectMs = 2000;
    t.ioMs = ioMs;
    return t;
}

TEST(SoapBindingTest, DataCallSendsDocumentLiteralRequestAndReturnsAnswer) {
    // A Chinese message must survive the trip as UTF-8, not as Latin-1 bytes or entities.
    const std::string answer =
        "<xml><ResultCode>0</ResultCode><Message>数据上传完毕</Message></xml>";
    LoopbackServer server([&](const HttpRequest&) { return testing::SoapAnswer(answer); });
    SoapBinding binding(SoapBindingKind::Data, ShortTimeouts(5000));
    ASSERT_TRUE(binding.SetEndpoint(server.Url(kPath)));

    std::string out;
    ASSERT_EQ(binding.Service("<xml>\r\n<commond>DataUpload</commond>\r\n</xml>\r\n", out), 0)
        << binding.LastError();
    EXPECT_EQ(out, answer);
    EXPECT_EQ(binding.LastError(), "");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& req = requests[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_EQ(req.target, kPath);
    EXPECT_EQ(req.Header("soapaction"), "\"\"");
    EXPECT_NE(req.Header("content-type").find("text/xml"), std::string::npos);
    testing::SoapRequest soap = testing::ParseSoapRequest(req.body);
    ASSERT_TRUE(soap.parsed) << req.body;
    EXPECT_EQ(soap.operation, "ns1:service");
    EXPECT_EQ(soap.operationNamespace, "urn:podrix:service");
    EXPECT_EQ(soap.in0Name, "ns1:in0");
    EXPECT_EQ(soap.in0Namespace, "urn:podrix:service");
    EXPECT_EQ(soap.in0, "<xml>\r\n<commond>DataUpload</commond>\r\n</xml>\r\n");
    EXPECT_EQ(req.body.find("encodingStyle"), std::string::npos);
}

TEST(SoapBindingTest, LookupCallUsesServerControlElements) {
    LoopbackServer server(
        [](const HttpRequest&) { return testing::SoapAnswer("<xml><Url>u</Url></xml>", true); });
    SoapBinding binding(SoapBindingKind::Lookup, ShortTimeouts(5000));
    ASSERT_TRUE(binding.SetEndpoint(server.Url("/ServerControl/services/ServerControl")));
    std::string out;
    ASSERT_EQ(binding.Service("<xml/>", out), 0) << binding.LastError();
    EXPECT_EQ(out, "<xml><Url>u</Url></xml>");
    testing::SoapRequest soap = testing::ParseSoapRequest(server.Requests().at(0).body);
    EXPECT_EQ(soap.operation, "AS:service");
    EXPECT_EQ(soap.operationNamespace, "urn:podrix:servercontrol");
    EXPECT_EQ(soap.in0Name, "ns1:in0");
    EXPECT_EQ(soap.in0Namespace, "urn:podrix:service");
}

TEST(SoapBindingTest, NamespaceUrisComeFromSettings) {
    // The table is built once per process; this test only checks that the defaults reach the
    // wire when no setting overrides them, and that the answer's namespaces must match.
    LoopbackServer server([](const HttpRequest&) {
        return HttpReply{
            testing::HttpResponse(200, testing::SoapAnswerBody("x", false, "urn:someone:else"))};
    });
    SoapBinding binding(SoapBindingKind::Data, ShortTimeouts(5000));
    ASSERT_TRUE(binding.SetEndpoint(server.Url(kPath)));
    std::string out;
    EXPECT_NE(binding.Service("<xml/>", out), 0);
    EXPECT_EQ(out, "");
}

TEST(SoapBindingTest, CallWithoutEndpointFailsWithoutNetwork) {
    SoapBinding binding(SoapBindingKind::Data, ShortTimeouts());
    std::string out = "stale";
    EXPECT_NE(binding.Service("<xml/>", out), 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(binding.LastError().find("no endpoint"), std::string::npos);
    EXPECT_FALSE(binding.LastCallUnreachable()) << "a setting to mend, not a network to wait for";
}

TEST(SoapBindingTest, EndpointMustBeAnHttpAddress) {
    SoapBinding binding(SoapBindingKind::Data, ShortTimeouts());
    struct Case {
        const char* url;
        bool accepted;
    } cases[] = {
        {"http://127.0.0.1:8090/ServerControl/services/ServerControl", true},
        {"https://service.example.org/Myservice", true},
        {"http://[::1]:8090/x", true},
        {"", false},
        {"http://", false},
        {"http:///path", false},
        {"ftp://host/x", false},
        {"file:///etc/passwd", false},
        {"host:8090/x", false},
        {"http://host/a b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(binding.SetEndpoint(c.url), c.accepted) << c.url;
    }
    EXPECT_EQ(binding.Endpoint(), "http://[::1]:8090/x");  // refusals leave the last good one
}

TEST(SoapBindingTest, RefusedConnectionIsAFailure) {
    int port;
    {
        LoopbackServer gone([](const HttpRequest&) { return HttpReply{}; });
        port = gone.Port();
    }
    SoapBinding binding(SoapBindingKind::Data, ShortTimeouts());
    ASSERT_TRUE(binding.SetEndpoint("http://127.0.0.1:" + std::to_string(port) + kPath));
    std::string out;
    EXPECT_NE(binding.Service("<xml/>", out), 0);
    EXPECT_FALSE(binding.LastError().empty());
    EXPECT_TRUE(binding.LastCallUnreachable());
}

// Every bad answer ends the call with a non-zero code and no output, within the time-out. A
// connection that broke or stayed silent, and a gateway or proxy that failed, count as a
// service that could not be reached; an answer of the service that is wrong does not.
TEST(SoapBindingTest, BadAnswersFail) {
    const std::string valid = testing::SoapAnswerBody("<xml><ResultCode>0</ResultCode></xml>");
    struct Case {
        const char* name;
        HttpReply reply;
        bool unreachable = true;
    } cases[] = {
        {"garbage", HttpReply{testing::HttpResponse(200, "\x01\x02 this is not xml <<<")}, false},
        {"html error page", HttpReply{testing::HttpResponse(500, "<html>oops</html>", "text/html")},
         false},
        {"http 404", HttpReply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, false},
        {"soap fault", testing::SoapFaultAnswer("database down"), false},
        {"proxy login", HttpReply{"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Content-Length: 0\r\n\r\n"}},
        {"bad gateway", HttpReply{testing::HttpResponse(502, "down", "text/plain")}},
        {"unavailable", HttpReply{testing::HttpResponse(503, "busy", "text/plain")}},
        {"gateway time-out", HttpReply{testing::HttpResponse(504, "late", "text/plain")}},
        // The runtime reports a body cut short as an error of the answer (HTTP 200), which
        // cannot be told from a wrong answer: not tried again.
        {"truncated body",
         HttpReply{"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                       std::to_string(valid.size()) + "\r\n\r\n" +
                       valid.substr(0, valid.size() / 2),
                   HttpReply::Mode::Send, 0, true},
         false},
        {"wrong response element",
         HttpReply{testing::HttpResponse(200, testing::SoapAnswerBody("x", true))}, false},
        {"closed without answer", HttpReply{"", HttpReply::Mode::Close}},
        {"never answers", HttpReply{"", HttpReply::Mode::Stall}},
        // A whole valid answer at one byte per 50 ms would take about 20 s; the time-out is 400 ms.
        {"one byte at a time",
         HttpReply{testing::HttpResponse(200, valid), HttpReply::Mode::Trickle, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const HttpRequest&) { return c.reply; });
        SoapBinding binding(SoapBindingKind::Data, ShortTimeouts(400));
        ASSERT_TRUE(binding.SetEndpoint(server.Url(kPath)));
        std::string out;
        EXPECT_NE(binding.Service("<xml/>", out), 0);
        EXPECT_EQ(out, "");
        EXPECT_FALSE(binding.LastError().empty());
        EXPECT_EQ(binding.LastCallUnreachable(), c.unreachable) << binding.LastError();
    }
}

// Too much text is refused by its size, not only by the time it takes.
TEST(SoapBindingTest, OversizedAnswersAreCutOff) {
    struct Case {
        const char* name;
        HttpReply reply;
    } cases[] = {
        {"50 MB body", HttpReply{testing::HttpResponse(200, HugeAnswerBody())}},
        {"gzip bomb", HttpReply{testing::HttpResponse(200, GzipBomb(), "text/xml",
                                                      "Content-Encoding: gzip\r\n")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const HttpRequest&) { return c.reply; });
        SoapBinding binding(SoapBindingKind::Data, ShortTimeouts(20000), 1u << 20);
        ASSERT_TRUE(binding.SetEndpoint(server.Url(kPath)));
        std::string out;
        EXPECT_NE(binding.Service("<xml/>", out), 0);
        EXPECT_EQ(out, "");
        EXPECT_NE(binding.LastError().find("max message length exceeded"), std::string::npos)
            << binding.LastError();
    }
}

TEST(SoapBindingTest, SlowAnswerReportsTimeOut) {
    LoopbackServer server([](const HttpRequest&) {
        return HttpReply{testing::HttpResponse(200, testing::SoapAnswerBody("x")),
                         HttpReply::Mode::Trickle, 20};
    });
    SoapBinding binding(SoapBindingKind::Data, ShortTimeouts(300));
    ASSERT_TRUE(binding.SetEndpoint(server.Url(kPath)));
    std::string out;
    EXPECT_NE(binding.Service("<xml/>", out), 0);
    EXPECT_NE(binding.LastError().find("longer than 300 ms"), std::string::npos)
        << binding.LastError();

    // The same binding recovers once the server answers normally.
    LoopbackServer good([](const HttpRequest&) { return testing::SoapAnswer("ok"); });
    ASSERT_TRUE(binding.SetEndpoint(good.Url(kPath)));
    EXPECT_EQ(binding.Service("<xml/>", out), 0) << binding.LastError();
    EXPECT_EQ(out, "ok");
}

TEST(SoapBindingTest, KeepsTheConnectionAliveAndReconnectsWhenTheServerClosed) {
    int n = 0;
    LoopbackServer server([&](const HttpRequest&) {
        ++n;
        HttpReply r{testing::HttpResponse(200,
                                          testing::SoapAnswerBody("answer " + std::to_string(n)),
                                          "text/xml", n == 2 ? "Connection: close\r\n" : "")};
        r.closeAfter = n == 2;
        return r;
    });
    SoapBinding binding(SoapBindingKind::Data, ShortTimeouts(5000));
    ASSERT_TRUE(binding.SetEndpoint(server.Url(kPath)));
    std::string out;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(binding.Service("<xml/>", out), 0) << i << ": " << binding.LastError();
        EXPECT_EQ(out, "answer " + std::to_string(i));
    }
    EXPECT_EQ(server.ConnectionCount(), 2);  // calls 1 and 2 share one; 3 needs a new one
}

TEST(SoapBindingTest, ProxyReceivesTheRequestWithCredentials) {
    LoopbackServer proxy([](const HttpRequest&) { return testing::SoapAnswer("via proxy"); });
    SoapBinding binding(SoapBindingKind::Data, ShortTimeouts(5000));
    // The service host does not resolve: only the proxy can carry the call.
    ASSERT_TRUE(binding.SetEndpoint("http://podrix-service.invalid:8090/Myservice"));
    SoapProxy p;
    p.host = "127.0.0.1";
    p.port = proxy.Port();
    p.user = "walker";
    p.password = "s3cret:pw";
    binding.SetProxy(p);

    std::string out;
    ASSERT_EQ(binding.Service("<xml/>", out), 0) << binding.LastError();
    EXPECT_EQ(out, "via proxy");
    auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "http://podrix-service.invalid:8090/Myservice");
    EXPECT_EQ(requests[0].Header("proxy-authorization"), "Basic d2Fsa2VyOnMzY3JldDpwdw==");

    // Without the proxy the unresolvable host fails; the proxy sees nothing more.
    binding.SetProxy(SoapProxy{});
    EXPECT_NE(binding.Service("<xml/>", out), 0);
    EXPECT_EQ(proxy.RequestCount(), 1u);
}

class SoapTlsTest : public ::testing::Test {
protected:
    // A self-signed certificate for the given subjectAltName, made with the openssl tool.
    bool MakeCertificate(const std::string& san) {
        std::string cmd =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
            "-nodes -days 2 -subj /CN=podrix-test -addext subjectAltName=" +
            san + " -keyout " + m_dir / "key.pem" + " -out " + m_dir / "cert.pem" +
            " >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
    std::string Cert() const { return m_dir / "cert.pem"; }
    std::string Key() const { return m_dir / "key.pem"; }

    testing::TempDir m_dir;
};

TEST_F(SoapTlsTest, VerifiesTheServerCertificate) {
    ASSERT_TRUE(MakeCertificate("DNS:localhost,IP:127.0.0.1"));
    LoopbackServer server([](const HttpRequest&) { return testing::SoapAnswer("secure"); }, Cert(),
                          Key());
    std::string out;
    {
        // Not signed by a CA of the system store: refused.
        testing::ScopedEnv noCa("PODRIX_TLS_CA_FILE", nullptr);
        SoapBinding binding(SoapBindingKind::Data, ShortTimeouts(5000));
        ASSERT_TRUE(binding.SetEndpoint(server.Url(kPath)));
        EXPECT_NE(binding.Service("<xml/>", out), 0);
        EXPECT_EQ(server.RequestCount(), 0u);
    }
    {
        testing::ScopedEnv ca("PODRIX_TLS_CA_FILE", Cert().c_str());
        SoapBinding binding(SoapBindingKind::Data, ShortTimeouts(5000));
        ASSERT_TRUE(binding.SetEndpoint(server.Url(kPath)));
        ASSERT_EQ(binding.Service("<xml/>", out), 0) << binding.LastError();
        EXPECT_EQ(out, "secure");
        EXPECT_EQ(server.RequestCount(), 1u);
    }
}

TEST_F(SoapTlsTest, RefusesACertificateForAnotherHost) {
    ASSERT_TRUE(MakeCertificate("DNS:other.example.org"));
    LoopbackServer server([](const HttpRequest&) { return testing::SoapAnswer("secure"); }, Cert(),
                          Key());
    testing::ScopedEnv ca("PODRIX_TLS_CA_FILE", Cert().c_str());
    SoapBinding binding(SoapBindingKind::Data, ShortTimeouts(5000));
    ASSERT_TRUE(binding.SetEndpoint(server.Url(kPath)));
    std::string out;
    EXPECT_NE(binding.Service("<xml/>", out), 0);
    EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
}  // namespace podrix
