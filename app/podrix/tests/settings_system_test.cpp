// The settings forms' logic with the real device library and messaging object, against a virtual
// pedometer served from this process, the reference service, the reader program and
// `podrix --headless`: what the forms save reaches the pedometer and the service, a time-zone
// change closes the pedometer's open hour before its clock moves, and the proxy switch sends the
// next call through a proxy.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "app/podrix/tests/system_fixture.h"
#include "client/control/podrix_control.h"
#include "client/forms/settings/network_settings.h"
#include "client/forms/settings/personal_settings.h"
#include "client/forms/settings/settings_backends.h"
#include "client/forms/settings/time_settings.h"
#include "client/globals.h"
#include "client/podrix_app.h"
#include "device/kivlink_codec.h"
#include "device/testing/pedometer_sim.h"
#include "foundation/clock.h"
#include "foundation/codepage.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "foundation/program_messages.h"
#include "net/message/podrix_message.h"
#include "net/testing/loopback_server.h"
#include "platform/peer_window.h"

namespace podrix {
namespace {

using testing::Bin;
using testing::kCycleMs;
using testing::Key8;
using testing::ScopedEnv;
namespace kl = podrix::kivlink;

// Real time, but waits pass at once: the forms' fixed waits cost the test nothing, while the
// device library's deadlines and the virtual pedometer's clock stay consistent.
class NoWaitClock : public Clock {
public:
    TimePoint Now() const override { return m_system.Now() + std::chrono::milliseconds(m_skipped); }
    std::int64_t TickMs() const override { return m_system.TickMs() + m_skipped; }
    void SleepMs(int ms) override { m_skipped += ms > 0 ? ms : 0; }

private:
    SystemClock m_system;
    std::atomic<std::int64_t> m_skipped{0};
};

class Answers : public ISettingsFormView {
public:
    std::vector<std::string> events;
    void ShowMessageBox(int id, int kind) override {
        events.push_back("box " + std::to_string(id) + "/" + std::to_string(kind));
    }
    void ShowSmallBox(int id) override { events.push_back("small " + std::to_string(id)); }
    void ShowMessageText(const std::string& text, int) override {
        events.push_back("text " + text);
    }
    void ShowSystemBox(const std::string& text) override { events.push_back("system " + text); }
    bool AskOkCancel(const std::string&, const std::string&) override { return true; }
    void CloseForm() override { events.push_back("close"); }
    void Refresh() override {}
};

class NoPedometer : public IPedometerAccess {
public:
    bool GetInitData(int, PedometerClock&) override { return false; }
    bool SetInitData(int, const PedometerClock&) override { return false; }
};

class NoDesktop : public IDesktop {
public:
    std::string DefaultBrowser() override { return {}; }
    bool OpenWithProgram(const std::string&, const std::string&) override { return false; }
    bool OpenWithDesktop(const std::string&) override { return false; }
};

class SettingsSystemTest : public testing::SystemFixture<testing::ChildProcess> {
protected:
    SettingsSystemTest()
        : m_httpProxy("http_proxy", nullptr),
          m_httpProxyUpper("HTTP_PROXY", nullptr),
          m_noProxy("no_proxy", nullptr),
          m_noProxyUpper("NO_PROXY", nullptr),
          m_scopedClock(m_clock) {
        ResetMainGlobals();
    }

    ~SettingsSystemTest() override {
        m_control.reset();
        ResetMainGlobals();
    }

    using SystemFixture::Dump;
    nlohmann::json Dump() { return Dump(m_serial); }

    // Service, account, reader, podrix and a QS541 of `days` days; the first cycle uploads.
    void StartAllAndUpload(int days = 3) {
        StartService();
        Admin({"add-user", "walker", "13800138000"});
        Admin({"bind", m_serial, "walker"});
        StartReader();
        ASSERT_TRUE(m_podrix.Start({Bin("podrix"), "--headless"}));
        ASSERT_TRUE(m_podrix.WaitForText("animation", 10000));
        sim::SimOptions options;
        options.device.model = "QS541";
        options.device.serial = m_serial;
        options.device.days = days;
        options.device.seed = 11;
        options.throttle = false;
        m_sims.push_back(std::make_unique<sim::PedometerSim>(options));
        m_sim = m_sims.back().get();
        std::string error;
        ASSERT_TRUE(m_sim->Start(&error)) << error;
        ExpectUploadedCycle();
    }

    void ExpectUploadedCycle() {
        auto line = m_podrix.WaitForText("cycle finished", kCycleMs);
        ASSERT_TRUE(line) << "no cycle finished";
        EXPECT_EQ(line->rfind("cycle finished: uploaded", 0), 0u) << *line;
    }

    // The main program's side as the settings forms see it after the cycle.
    void MakeControl() {
        g_AppDataDir = AppDir();
        g_PortName = m_sim->PortText();
        g_KivType = ModelTypeCode("QS541");
        m_control = std::make_unique<CPodrixControl>(nullptr, &m_noPedometer, &m_noDesktop);
        ASSERT_EQ(m_control->GetServerURL(g_KivType), 1);
        m_control->Message()->SetDeviceSerial(CodePageToWideLossy(m_serial));
        m_control->m_LastDeviceSerial = m_serial;
        m_device = MakeDeviceLibrarySettings();
        m_server = MakeMessageSettingsServer(*m_control);
    }

    bool AskReaderToRead() {
        return platform::OpenPeerWindow(platform::kReaderWindowCaption)
            ->Post({static_cast<std::uint32_t>(WM_PEDQS530REPEATREAD),
                    static_cast<std::uint64_t>(WM_PEDQS530REPEATREAD), 0});
    }

    ScopedEnv m_httpProxy, m_httpProxyUpper, m_noProxy, m_noProxyUpper;
    NoWaitClock m_clock;
    ScopedClock m_scopedClock;
    const std::string m_serial = "054100000031";
    sim::PedometerSim* m_sim = nullptr;  // one of m_sims
    NoPedometer m_noPedometer;
    NoDesktop m_noDesktop;
    std::unique_ptr<CPodrixControl> m_control;
    std::unique_ptr<ISettingsDevice> m_device;
    std::unique_ptr<ISettingsServer> m_server;
    Answers m_view;
};

// Goal, weight, stride and a custom morning/evening rule reach the pedometer and the service,
// through three refused device writes and two refused rule requests.
TEST_F(SettingsSystemTest, PersonalSettingsAndRuleReachPedometerAndService) {
    StartAllAndUpload();
    MakeControl();
    sim::Faults faults;
    faults.refuseWrites = 3;
    m_sim->SetFaults(faults);
    Admin({"refuse-settings", "2"});

    CPodrixKivSetting form(m_view, *m_device, *m_server, *m_control, {"70", "10000", "60"}, {});
    form.OnInitDialog();
    form.SetFieldText(PersonalField::kGoal, "12000");
    form.SetFieldText(PersonalField::kWeight, "66");
    form.SetFieldText(PersonalField::kStride, "75");
    CDay3Night4Part& targets = form.Targets();
    targets.OnRuleChosen(static_cast<int>(targets.Rules().size()) - 1);  // custom
    targets.OnMorningStartChosen(2);                                     // 6, ending at 7
    targets.OnEveningStartChosen(6);                                     // 19, ending at 20
    targets.SetTargetText(true, "3500");
    targets.SetTargetText(false, "4500");
    form.OnSave();
    EXPECT_EQ(m_view.events, (std::vector<std::string>{"small 210", "close"}));

    m_sim->WithState([](sim::PedometerState& st) {
        EXPECT_EQ(st.Weight(), 66);
        EXPECT_EQ(st.Stride(), 75);
        EXPECT_EQ(st.Goal(), 12000);
        EXPECT_EQ(st.Targets().morningStart, 6);
        EXPECT_EQ(st.Targets().morningLast, 6);
        EXPECT_EQ(st.Targets().morningTarget, 3500u);
        EXPECT_EQ(st.Targets().eveningStart, 19);
        EXPECT_EQ(st.Targets().eveningLast, 19);
        EXPECT_EQ(st.Targets().eveningTarget, 4500u);
        return 0;
    });
    const nlohmann::json settings = Dump().value("settings", nlohmann::json::object());
    EXPECT_EQ(settings.value("goal", 0), 12000);
    EXPECT_EQ(settings.value("weight", 0), 66);
    EXPECT_EQ(settings.value("stride", 0), 75);
    EXPECT_EQ(settings.value("rule", std::string()), "6#3500;19#4500");
    EXPECT_EQ(testing::ReadFile(AppDir() + "/data/podrixComTempInitInfo.dat"),
              "75,12000,66," + m_serial + "\r\n");
}

// The forms write into podrix's own log, as they do in the program: after a settings save every
// line of it is still code-page text, and the next cycle's log upload is taken by the service
// (a line in another encoding made it answer 9003 to every later one).
TEST_F(SettingsSystemTest, LogAfterASettingsSaveDecodesAndTheNextLogUploadIsTaken) {
    StartAllAndUpload();
    MakeControl();
    const std::string log = AppDir() + "/" + kMainLogBaseName;
    CPodrixLogger::Instance()->Open(log.c_str(), kLogFileCount, kLogFileMaxBytes);
    auto taken = [&] {
        int n = 0;
        std::ifstream in(log + ".0");
        for (std::string line; std::getline(in, line);)
            n += line.find("OnUploadLOG result [0]") != std::string::npos ? 1 : 0;
        return n;
    };
    const int takenBefore = taken();
    ASSERT_GE(takenBefore, 1);

    CPodrixKivSetting form(m_view, *m_device, *m_server, *m_control, {"70", "10000", "60"}, {});
    form.OnInitDialog();
    form.SetFieldText(PersonalField::kGoal, "11000");
    form.OnSave();
    EXPECT_EQ(m_view.events, (std::vector<std::string>{"small 210", "close"}));
    {
        std::ifstream in(log + ".0");
        bool formLine = false;
        for (std::string line; std::getline(in, line);) {
            EXPECT_TRUE(CodePageToWide(line).has_value()) << "not in the code page: " << line;
            formLine = formLine || line.find("setKivInitData") != std::string::npos;
        }
        EXPECT_TRUE(formLine) << "the form's lines are not in podrix's log";
    }

    ASSERT_TRUE(AskReaderToRead());
    ExpectUploadedCycle();
    EXPECT_EQ(taken(), takenBefore + 1);
    // Later tests' forms log to a file of their own again.
    CPodrixLogger::Instance()->Open((AppDir() + "/forms.log").c_str(), 1, 1 << 20);
}

// The server's clock says tomorrow 02:30 and the user moves one zone east: the pedometer closes
// its open hour and its day before its clock jumps past the day start, the zone reaches the
// service, and the next reading uploads that hour under its own day.
TEST_F(SettingsSystemTest, TimeZoneChangeClosesTheOpenHourAndTheNextReadingUploadsIt) {
    StartAllAndUpload();
    MakeControl();
    LocalTime tomorrow = ToLocalTime(Clock::Instance().Now());
    tomorrow.day += 1;
    tomorrow.hour = 2;
    tomorrow.minute = 30;
    tomorrow.second = 0;
    tomorrow = ToLocalTime(FromLocalTime(tomorrow));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", tomorrow.year, tomorrow.month,
                  tomorrow.day, tomorrow.hour, tomorrow.minute, tomorrow.second);
    m_control->m_ServerTime = stamp;
    m_control->m_BindCheckTime =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::Instance().Now().time_since_epoch())
            .count();
    m_server->SetTimeZone(8, "Asia");
    const auto [newestHour, newestDay] = m_sim->WithState([](sim::PedometerState& st) {
        return std::make_pair(st.NewestHourNumber(), st.NewestDayNumber());
    });

    CDlgTimeSet form(m_view, *m_device, *m_server, *m_control);
    form.OnInitDialog();
    form.JoinMachineThread();
    ASSERT_EQ(form.ModelType(), ModelTypeCode("QS541"));
    form.OnZoneChosen(6);  // (GMT+09) 东京: 03:30 tomorrow
    const auto target = FromLocalTime(tomorrow) + std::chrono::hours(1);
    form.OnCalibrate();
    EXPECT_EQ(m_view.events, (std::vector<std::string>{"small 210", "close"}));
    EXPECT_EQ(m_control->m_PacketsClosed, 1);

    // The hour and the day that were open are closed, and the clock shows the chosen time.
    const auto [closed, offTarget, dayClosed] = m_sim->WithState([&](sim::PedometerState& st) {
        const kl::DateTime device = st.Now();
        LocalTime d;
        d.year = device.year;
        d.month = device.month;
        d.day = device.day;
        d.hour = device.hour;
        d.minute = device.minute;
        d.second = device.second;
        const auto off =
            std::chrono::duration_cast<std::chrono::seconds>(FromLocalTime(d) - target).count();
        std::string key;
        for (const auto& h : st.Hours()) {
            if (h.number == newestHour + 1) {
                char hh[8];
                std::snprintf(hh, sizeof hh, "%02d", static_cast<int>(h.stamp % 24));
                key = Key8(h.stamp / 24) + hh + "/" + std::to_string(h.number);
            }
        }
        return std::make_tuple(key, off, st.NewestDayNumber() > newestDay);
    });
    ASSERT_FALSE(closed.empty()) << "no hour was closed";
    EXPECT_TRUE(dayClosed);
    EXPECT_LT(std::abs(offTarget), 120) << offTarget;
    EXPECT_EQ(Dump().value("settings", nlohmann::json::object()).value("timeZone", std::string()),
              "Asia,+09");

    ASSERT_TRUE(AskReaderToRead());
    ExpectUploadedCycle();
    const std::set<std::string> stored = Stored(Dump()).second;
    EXPECT_EQ(stored.count(closed), 1u) << closed;
    EXPECT_EQ(stored, Expected(*m_sim).second);
}

// A proxy that hands each request on to the service and keeps what it saw.
std::string Forward(const testing::HttpRequest& request) {
    std::smatch m;
    static const std::regex url("http://([0-9.]+):(\\d+)(/.*)");
    if (!std::regex_match(request.target, m, url)) return testing::HttpResponse(502, "bad target");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(m[2])));
    ::inet_pton(AF_INET, m[1].str().c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return testing::HttpResponse(502, "service unreachable");
    }
    std::string out =
        request.method + " " + m[3].str() + " HTTP/1.1\r\nHost: " + m[1].str() + ":" + m[2].str() +
        "\r\nContent-Type: " + request.Header("content-type") +
        "\r\nSOAPAction: \"\"\r\nContent-Length: " + std::to_string(request.body.size()) +
        "\r\nConnection: close\r\n\r\n" + request.body;
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

TEST_F(SettingsSystemTest, ProxySwitchedOnSendsTheNextCallThroughTheProxy) {
    StartAllAndUpload(1);
    MakeControl();
    testing::LoopbackServer proxy([](const testing::HttpRequest& r) {
        testing::HttpReply reply;
        reply.bytes = Forward(r);
        reply.closeAfter = true;
        return reply;
    });
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);

    int posted = 0;
    CPodrixNetworkForm::Hooks hooks{
        [&](int message) {
            ++posted;
            return platform::OpenPeerWindow(platform::kReaderWindowCaption)
                ->Post(
                    {static_cast<std::uint32_t>(message), static_cast<std::uint64_t>(message), 0});
        },
        [&] { m_control->Message()->LoadProxySettings(); },
        {}};
    CPodrixNetworkForm form(m_view, *m_control, hooks);
    form.OnInitDialog();
    EXPECT_FALSE(form.UseProxy());
    EXPECT_EQ(m_server->OnSynchronized(g_KivType, 8000, 61, 71), 0);
    EXPECT_TRUE(proxy.Requests().empty());  // off: straight to the service

    form.SetUseProxy(true);
    form.SetUserName("walker");
    form.SetPassword("pw-9");
    form.OnOk();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(m_control->m_Ready, 0);
    ExpectUploadedCycle();  // the reader read again; podrix (proxy.dat read anew) uploaded
    EXPECT_EQ(testing::ReadFile(AppDir() + "/proxy.dat").find("pw-9"), std::string::npos);

    const std::size_t before = proxy.Requests().size();
    EXPECT_EQ(m_server->OnSynchronized(g_KivType, 9000, 62, 72), 0);
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().Header("proxy-authorization"), "Basic d2Fsa2VyOnB3LTk=");
    EXPECT_EQ(Dump().value("settings", nlohmann::json::object()).value("goal", 0), 9000);
}

}  // namespace
}  // namespace podrix
