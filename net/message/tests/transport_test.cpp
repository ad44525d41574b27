// The lookup, the data endpoint, the proxy and the one-conversation-at-a-time rule.
#include <thread>

#include "net/message/tests/message_fixture.h"

namespace podrix::testing {
namespace {

constexpr char kServerUrlAnswer[] =
    "<xml><SequenceID>20240305091233</SequenceID><Url>%s</Url><ResultCode>%s</ResultCode>"
    "<Message>ok</Message></xml>";

std::string ServerUrlAnswer(const std::string& url, const std::string& code = "0") {
    char buf[512];
    std::snprintf(buf, sizeof buf, kServerUrlAnswer, url.c_str(), code.c_str());
    return buf;
}

constexpr char kSyncAnswer[] =
    "<xml><SequenceID>1</SequenceID><ServerVersion>2</ServerVersion><ResultCode>0</ResultCode>"
    "<Message>ok</Message></xml>";

TEST_F(MessageTest, LookupSendsPlainServerUrlRequestAndReturnsTheAddress) {
    m_service.Answer("ServerURL", ServerUrlAnswer(m_service.DataUrl()));
    CPodrixMessage message(Env());
    message.SetDeviceSerial(u"0123456789ABCDEF");
    std::string url;
    ASSERT_EQ(message.GetServerURL(2, url), 1);
    EXPECT_EQ(url, m_service.DataUrl());

    ReceivedRequest r = m_service.Last();
    EXPECT_EQ(r.path, kLookupPath);
    EXPECT_EQ(r.operation, "AS:service");
    EXPECT_FALSE(r.encrypted);
    EXPECT_EQ(r.ElementOrder(), (std::vector<std::string>{"commond", "SequenceID", "ClientVersion",
                                                          "DeviceType", "DeviceSerial"}));
    EXPECT_EQ(r.Text("commond"), "ServerURL");
    EXPECT_EQ(r.Text("SequenceID"), "20240305091233");
    EXPECT_EQ(r.Text("ClientVersion"), "4.1.0");
    EXPECT_EQ(r.Text("DeviceType"), "QS530");
    EXPECT_EQ(r.Text("DeviceSerial"), "0123456789ABCDEF");
}

TEST_F(MessageTest, LookupResults) {
    struct Case {
        const char* name;
        int model;
        std::string answer;  // empty: the service is gone
        int expected;
        bool sends;
    } cases[] = {
        {"refused", 1, ServerUrlAnswer("http://x/y", "1001"), 0, true},
        {"QS322 is not served", 3, ServerUrlAnswer("http://x/y"), 0, false},
        {"model 0", 0, ServerUrlAnswer("http://x/y"), 0, false},
        {"not an http address", 4, ServerUrlAnswer("file:///etc/passwd"), 0, true},
        {"not a document", 5, "garbage", -1, true},
        {"no ResultCode", 6, "<xml><Url>http://x/y</Url></xml>", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.Answer("ServerURL", c.answer);
        CPodrixMessage message(Env());
        size_t before = m_service.Count();
        std::string url = "unchanged";
        EXPECT_EQ(message.GetServerURL(c.model, url), c.expected);
        EXPECT_EQ(url, "unchanged");
        EXPECT_EQ(m_service.Count() - before, c.sends ? 1u : 0u);
    }
    {
        SCOPED_TRACE("service gone");
        CPodrixMessage message(Env());
        ASSERT_TRUE(message.SetLookupEndpoint("http://127.0.0.1:1/ServerControl"));
        std::string url;
        EXPECT_EQ(message.GetServerURL(2, url), -1);
    }
}

TEST_F(MessageTest, DataCallBeforeAnyLookupFailsAndTheLookupSetsTheEndpoint) {
    m_service.Answer("ServerURL", ServerUrlAnswer(m_service.DataUrl()));
    m_service.Answer("Synchronized", kSyncAnswer);
    CPodrixMessage message(Env());
    EXPECT_EQ(message.DataEndpoint(), "");
    EXPECT_EQ(message.OnSynchronized(2, 10000, 60, 70), -1);
    EXPECT_EQ(m_service.Count(), 0u);

    std::string url;
    ASSERT_EQ(message.GetServerURL(2, url), 1);
    ASSERT_TRUE(message.SetDataEndpoint(url));
    EXPECT_EQ(message.OnSynchronized(2, 10000, 60, 70), 0);
    ReceivedRequest r = m_service.Last();
    EXPECT_EQ(r.path, kDataPath);
    EXPECT_EQ(r.operation, "ns1:service");
    EXPECT_TRUE(r.encrypted);
    EXPECT_EQ(r.command, "Synchronized");

    EXPECT_FALSE(message.SetDataEndpoint("ftp://elsewhere/"));
    EXPECT_EQ(message.DataEndpoint(), url);
}

// The lookup and the data calls of a cycle go to one server: one kept-alive connection serves
// them all, and a second messaging object (the other program) has one of its own.
TEST_F(MessageTest, OneConnectionServesTheLookupAndTheDataCallsOfACycle) {
    m_service.Answer("ServerURL", ServerUrlAnswer(m_service.DataUrl()));
    m_service.Answer("Synchronized", kSyncAnswer);
    m_service.Answer("LogCommit", kSyncAnswer);
    for (int program = 1; program <= 2; ++program) {
        CPodrixMessage message(Env());
        message.SetDeviceSerial(u"0123456789ABCDEF");
        std::string url;
        ASSERT_EQ(message.GetServerURL(2, url), 1);
        ASSERT_TRUE(message.SetDataEndpoint(url));
        EXPECT_EQ(message.OnSynchronized(2, 10000, 60, 70), 0);
        EXPECT_TRUE(message.OnUploadLOG("SN-1", 2));
        EXPECT_TRUE(message.OnUploadComLOG("SN-1", 2));
        EXPECT_EQ(message.GetServerURL(2, url), 1);
        EXPECT_EQ(m_service.Count(), 5u * program);
        EXPECT_EQ(m_service.Connections(), program);
    }
}

class ProxyTest : public MessageTest {
protected:
    // The data service's host does not resolve, so a call can only succeed through the proxy.
    static constexpr char kUnreachable[] =
        "http://podrix-data.invalid:8090/podrix/services/Myservice";

    void SetUp() override {
        m_service.Answer("Synchronized", kSyncAnswer);
        m_message = std::make_unique<CPodrixMessage>(Env());
        ASSERT_TRUE(m_message->SetDataEndpoint(kUnreachable));
        m_message->SetDeviceSerial(u"0123456789ABCDEF");
    }
    void DesktopProxy(const std::string& server, const std::string& bypass = "") {
        m_systemProxy.enabled = true;
        m_systemProxy.server = server;
        m_systemProxy.bypass = bypass;
    }
    std::string ProxyAddress() const { return "127.0.0.1:" + std::to_string(m_service.Port()); }

    std::unique_ptr<CPodrixMessage> m_message;
};

TEST_F(ProxyTest, UserChoiceAndDesktopSettingTogetherRouteThroughTheProxy) {
    DesktopProxy(ProxyAddress());
    m_message->SetProxySettings(true, "walker", "pw:1");
    ASSERT_EQ(m_message->OnSynchronized(2, 10000, 60, 70), 0);
    ReceivedRequest r = m_service.Last();
    EXPECT_EQ(r.target, kUnreachable);
    EXPECT_EQ(r.proxyAuthorization, "Basic d2Fsa2VyOnB3OjE=");
    EXPECT_EQ(r.command, "Synchronized");

    // Switching the proxy off in the network settings takes effect with the next call.
    m_message->SetProxySettings(false, "", "");
    EXPECT_EQ(m_message->OnSynchronized(2, 10000, 60, 70), -1);
    EXPECT_EQ(m_service.Count(), 1u);
}

TEST_F(ProxyTest, NoProxyWhenTheDesktopHasNoneOrExemptsTheHostOrTheAddressLacksAPort) {
    m_message->SetProxySettings(true, "walker", "pw");
    struct Case {
        const char* name;
        bool desktop;
        std::string server;
        std::string bypass;
    } cases[] = {
        {"desktop has no proxy", false, "", ""},
        {"host exempted", true, ProxyAddress(), ".invalid"},
        {"address without port", true, "127.0.0.1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_systemProxy = {};
        if (c.desktop) DesktopProxy(c.server, c.bypass);
        EXPECT_EQ(m_message->CurrentProxy().host, "");
        EXPECT_EQ(m_message->OnSynchronized(2, 10000, 60, 70), -1);
    }
    EXPECT_EQ(m_service.Count(), 0u);

    DesktopProxy("127.0.0.1:8080");
    SoapProxy p = m_message->CurrentProxy();
    EXPECT_EQ(p.host, "127.0.0.1");
    EXPECT_EQ(p.port, 8080);
}

TEST_F(ProxyTest, ProxyDatSuppliesTheChoiceAndCredentials) {
    DesktopProxy(ProxyAddress());
    // Written by an earlier version: the password in the clear, still accepted.
    WriteFile(m_appDir + "/proxy.dat", "TYPE=1\r\r\nUserName=walker\r\r\nUserPwd=plainpw");
    m_message->LoadProxySettings();
    ASSERT_EQ(m_message->OnSynchronized(2, 10000, 60, 70), 0);
    EXPECT_EQ(m_service.Last().proxyAuthorization, "Basic d2Fsa2VyOnBsYWlucHc=");

    WriteFile(m_appDir + "/proxy.dat", "TYPE=0\r\r\nUserName=walker\r\r\nUserPwd=plainpw");
    m_message->LoadProxySettings();
    EXPECT_EQ(m_message->CurrentProxy().host, "");
}

TEST_F(ProxyTest, LookupGoesThroughTheProxyToo) {
    DesktopProxy(ProxyAddress());
    m_message->SetProxySettings(true, "", "");
    m_service.Answer("ServerURL", ServerUrlAnswer(kUnreachable));
    ASSERT_TRUE(m_message->SetLookupEndpoint(
        "http://podrix-lookup.invalid:8090/ServerControl/services/ServerControl"));
    std::string url;
    EXPECT_EQ(m_message->GetServerURL(2, url), 1);
    EXPECT_EQ(m_service.Last().target,
              "http://podrix-lookup.invalid:8090/ServerControl/services/ServerControl");
}

TEST_F(MessageTest, TimeOutEndsACallToAServerThatNeverAnswers) {
    m_service.AnswerRaw("Synchronized", HttpReply{"", HttpReply::Mode::Stall});
    auto message = Connected(300);
    EXPECT_EQ(message->OnSynchronized(2, 10000, 60, 70), -1);
    // The next call on the same object works again.
    m_service.Answer("Synchronized", kSyncAnswer);
    EXPECT_EQ(message->OnSynchronized(2, 10000, 60, 70), 0);
}

TEST_F(MessageTest, CallsFromTwoThreadsNeverOverlap) {
    m_service.Answer("Synchronized", kSyncAnswer);
    // Each answer waits a little so that overlapping calls would be seen.
    m_service.SetDuringRequest([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    auto message = Connected();
    auto work = [&] {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(message->OnSynchronized(2, 10000, 60, 70), 0);
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(m_service.Count(), 10u);
    EXPECT_EQ(m_service.MaxConcurrent(), 1);
}

TEST_F(MessageTest, GetSerialNumReadsTheTempInitFile) {
    CPodrixMessage message(Env());
    message.SetDeviceSerial(u"previous");
    EXPECT_FALSE(message.GetSerialNum());  // no file yet
    EXPECT_EQ(message.DeviceSerial(), u"previous");

    WriteTempInit("70,10000,60,  SN-00042 \r\n");
    EXPECT_TRUE(message.GetSerialNum());
    EXPECT_EQ(message.DeviceSerial(), u"SN-00042");
}

}  // namespace
}  // namespace podrix::testing
