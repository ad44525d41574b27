// The messaging object's test fixture: a temporary application folder, the stand-in service on
// loopback, a fixed clock in UTC and the desktop proxy setting under the test's control.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/clock.h"
#include "foundation/logging.h"
#include "foundation/testing/temp_dir.h"
#include "net/message/podrix_message.h"
#include "net/testing/stand_in_service.h"
#include "store/side_files.h"

namespace podrix::testing {

// 2024-03-05 09:12:33 UTC.
inline Clock::TimePoint TestNow() {
    return Clock::TimePoint(std::chrono::seconds(1709629953));
}

class MessageTest : public ::testing::Test {
protected:
    MessageTest()
        : m_tz("TZ", "UTC"),
          m_xdg("XDG_DATA_HOME", m_dir.Path().c_str()),
          m_clock(TestNow()),
          m_scopedClock(m_clock) {
        ::tzset();
        m_appDir = m_dir / "Podrix";
        std::filesystem::create_directories(m_appDir + "/data");
        // All lines of this test program go to one file, so a test can read what it logged.
        static TempDir logDir;
        static const std::string logBase = logDir / "podrix-test.log";
        static const bool opened = [] {
            CPodrixLogger::Instance()->Open(logBase.c_str(), 1, 1 << 30);
            return true;
        }();
        (void)opened;
        m_logFile = logBase + ".0";
        m_logStart = ReadFile(m_logFile).size();
    }

    // What was logged since the test began.
    std::string Logged() const { return ReadFile(m_logFile).substr(m_logStart); }
    ~MessageTest() override { ::tzset(); }

    CPodrixMessage::Environment Env(int ioMs = 3000) {
        CPodrixMessage::Environment env;
        env.appDataDir = m_appDir;
        env.lookupUrl = m_service.LookupUrl();
        env.timeouts.connectMs = 2000;
        env.timeouts.ioMs = ioMs;
        env.maxResponseBytes = 1u << 20;
        env.osDescription = "Debian GNU/Linux 12 (bookworm) Linux 6.1.0 (x86_64)\n";
        env.systemProxy = [this](bool) { return m_systemProxy; };
        env.proxyFile = [dir = m_appDir] { return podrix::ReadProxySettings(dir); };
        env.storedDeviceSerial = [dir = m_appDir] { return podrix::StoredDeviceSerial(dir); };
        return env;
    }

    // A messaging object whose data binding already points at the service.
    std::unique_ptr<CPodrixMessage> Connected(int ioMs = 3000) {
        auto message = std::make_unique<CPodrixMessage>(Env(ioMs));
        EXPECT_TRUE(message->SetDataEndpoint(m_service.DataUrl()));
        message->SetDeviceSerial(u"0123456789ABCDEF");
        return message;
    }

    void WriteTempInit(const std::string& line) {
        WriteFile(m_appDir + "/data/podrixComTempInitInfo.dat", line);
    }

    TempDir m_dir;
    std::string m_logFile;
    size_t m_logStart = 0;
    ScopedEnv m_tz;
    ScopedEnv m_xdg;
    FakeClock m_clock;
    ScopedClock m_scopedClock;
    std::string m_appDir;
    platform::SystemProxy m_systemProxy;
    StandInService m_service;
};

// Bad answers every operation must turn into its failure result.
struct BadAnswer {
    const char* name;
    HttpReply reply;
};

// A SOAP answer whose out element holds 50 MB (built without escaping: nothing to escape).
inline std::string HugeAnswerBody() {
    std::string body = SoapAnswerBody("");
    body.insert(body.find("</ns1:out>"), std::string(50u << 20, 'x'));
    return body;
}

inline const std::vector<BadAnswer>& BadAnswers() {
    static const std::string valid = SoapAnswerBody("<xml><ResultCode>0</ResultCode></xml>");
    static const std::vector<BadAnswer> answers = {
        {"garbage", HttpReply{HttpResponse(200, "garbage \x01\x02 <<<")}},
        {"http 500", HttpReply{HttpResponse(500, "<html>Internal error</html>", "text/html")}},
        {"soap fault", SoapFaultAnswer("database down")},
        {"truncated body",
         HttpReply{"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                       std::to_string(valid.size()) + "\r\n\r\n" +
                       valid.substr(0, valid.size() / 2),
                   HttpReply::Mode::Send, 0, true}},
        {"50 MB body", HttpReply{HttpResponse(200, HugeAnswerBody())}},
        {"one byte at a time", HttpReply{HttpResponse(200, valid), HttpReply::Mode::Trickle, 40}},
        {"no answer", HttpReply{"", HttpReply::Mode::Stall}},
        {"answer is not a document", SoapAnswer("this is no xml")},
        {"answer lacks ResultCode", SoapAnswer("<xml><Message>hi</Message></xml>")},
    };
    return answers;
}

}  // namespace podrix::testing
