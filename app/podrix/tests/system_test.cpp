// The real programs together in temporary folders: the reference service on loopback, the
// reader program, `podrix --headless`, and virtual pedometers served from this process (the
// throttle off). Each test reads what podrix prints and what the service stored.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/podrix/tests/holding_relay.h"
#include "app/podrix/tests/system_fixture.h"
#include "device/kivlink_codec.h"
#include "device/testing/pedometer_sim.h"
#include "platform/peer_window.h"

namespace podrix {
namespace {

using testing::Bin;
using testing::ChildProcess;
using testing::HoldingRelay;
using testing::kCycleMs;
using testing::ScopedEnv;
namespace kl = podrix::kivlink;

constexpr char kMobile[] = "13800138000";

class SystemTest : public testing::SystemFixture<testing::ChildProcess> {
protected:
    // A reader podrix started is no child of ours: it is ended before the rest.
    ~SystemTest() override { EndStartedReader(); }

    // How many DataUpload requests the service has taken, from its log.
    int ServiceUploads() const {
        int n = 0;
        for (const char* suffix : {".log.0", ".log.1"}) {
            std::ifstream log(Db() + suffix);
            for (std::string line; std::getline(log, line);) {
                if (line.find("DataUpload from") != std::string::npos) ++n;
            }
        }
        return n;
    }

    // The service holds every record of `pedometer` exactly once; `what` names the case.
    void ExpectEachRecordOnce(const std::string& serial, sim::PedometerSim& pedometer,
                              const std::string& what) {
        const auto expected = Expected(pedometer);
        const nlohmann::json dump = Dump(serial);
        const auto stored = Stored(dump);
        EXPECT_EQ(stored.first, expected.first) << what;
        EXPECT_EQ(stored.second, expected.second) << what;
        EXPECT_EQ(dump.value("days", nlohmann::json::array()).size(), expected.first.size())
            << what << ": each day once";
        EXPECT_EQ(dump.value("hours", nlohmann::json::array()).size(), expected.second.size())
            << what << ": each hour once";
    }

    // The service is down: two tries of a second are announced, then it is started again and
    // the tries end in an upload with one network message for it all, sent once.
    void ServiceBackAfterTwoTriesUploadsOnce() {
        ASSERT_TRUE(m_podrix.WaitForText("retry 1 in 1 s: service not reachable", kCycleMs))
            << Said();
        ASSERT_TRUE(m_podrix.WaitForText("retry 2 in 1 s: service not reachable", kCycleMs))
            << Said();
        StartService();
        ASSERT_TRUE(m_podrix.WaitForText("cycle finished: uploaded", kCycleMs)) << Said();
        EXPECT_EQ(CountSaid("box 206 kind 2"), 1) << Said();
        EXPECT_EQ(CountSaid("box "), 1) << Said();
        EXPECT_EQ(ServiceUploads(), 1);
    }

    // How often podrix printed a line holding `text` so far.
    int CountSaid(const std::string& text) const {
        int n = 0;
        for (const auto& l : m_podrix.Lines()) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // The files of the data folder other than the bind-info files that stay.
    std::vector<std::string> ReadingFilesLeft() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(AppDir() + "/data", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find("_BindInfo.dat") == std::string::npos) out.push_back(name);
        }
        return out;
    }

    void AddUserWithDevice(const std::string& user, const std::string& mobile,
                           const std::string& serial) {
        Admin({"add-user", user, mobile});
        Admin({"bind", serial, user});
    }

    // The id of the reader whose window answers now, waiting for one other than `other` (a new
    // reader starts slowly on a busy machine: bounded by a whole cycle); -1 when none came.
    pid_t WaitForReaderOtherThan(pid_t other) {
        auto window = platform::OpenPeerWindow(platform::kReaderWindowCaption);
        for (int i = 0; i < kCycleMs / 50; ++i) {
            std::optional<platform::Pid> pid = window->ProcessId();
            if (pid && *pid != other) return static_cast<pid_t>(*pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    // Sends `signal` to the process `pid` and waits up to `waitMs` for its end; true when it
    // ended. The process is pinned first, so its id cannot have passed to another meanwhile.
    static bool SignalAndWait(pid_t pid, int signal, int waitMs) {
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) return true;  // already gone
        bool ended = false;
        if (::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0) {
            pollfd p{fd, POLLIN, 0};
            ended = ::poll(&p, 1, waitMs) == 1;
        }
        ::close(fd);
        return ended;
    }

    // Ends a reader that podrix started (not a child of ours): the one still answering in this
    // test's own runtime folder, unless it is the reader the test started.
    void EndStartedReader() {
        std::optional<platform::Pid> id =
            platform::OpenPeerWindow(platform::kReaderWindowCaption)->ProcessId();
        if (!id || *id == m_reader.Pid()) return;
        const auto pid = static_cast<pid_t>(*id);
        if (!SignalAndWait(pid, SIGTERM, 5000)) SignalAndWait(pid, SIGKILL, 5000);
    }

    // podrix with the console view; returns once its start-up lines are out.
    void StartPodrix(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {Bin("podrix"), "--headless"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_podrix.Start(argv));
        ASSERT_TRUE(m_podrix.WaitForText("animation", kCycleMs)) << "podrix did not start";
    }

    // How many lines of podrix's log hold `text`.
    int PodrixLogCount(const std::string& text) const {
        std::ifstream log(AppDir() + "/podrix.NewLog.0");
        int n = 0;
        for (std::string line; std::getline(log, line);) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    // Pulls a pedometer out and waits until podrix has let it go, so that the next one plugged
    // in on the same port is seen as new: podrix's device watch has logged (and with that
    // handled) this removal, and, unless the pedometer had already pulled itself out, podrix
    // waits for a pedometer again. Nothing here is a guess of time: a busy machine only makes
    // the events come later.
    void UnplugAndWaitUntilForgotten(sim::PedometerSim* s) {
        const bool gone = s->Unplugged();  // pulled out by its fault
        const std::string port = s->PortText();
        const std::string removal = "device removal: " + port + " ";
        const std::string arrival = "device arrival: " + port + " ";
        const int removalsBefore = PodrixLogCount(removal);
        m_podrix.SkipRead();
        Unplug(s);
        // A pedometer that pulled itself out may have been taken up already: then every
        // arrival on its port has its removal.
        auto takenUp = [&] {
            const int removals = PodrixLogCount(removal);
            return gone ? removals >= PodrixLogCount(arrival) : removals > removalsBefore;
        };
        bool taken = takenUp();
        for (int waited = 0; !taken && waited < kCycleMs; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            taken = takenUp();
        }
        EXPECT_TRUE(taken) << "the removal of " << port << " was not taken up:\n" << Said();
        if (gone) return;  // its "animation 159" may have come with the failed reading
        EXPECT_TRUE(m_podrix.WaitForText("animation 159", kCycleMs)) << "not let go:\n" << Said();
    }

    void Unplug(sim::PedometerSim* s) {
        for (auto it = m_sims.begin(); it != m_sims.end(); ++it) {
            if (it->get() == s) {
                m_sims.erase(it);
                return;
            }
        }
    }

    // The next "cycle finished" line of podrix.
    std::string NextCycle() {
        auto line = m_podrix.WaitForText("cycle finished", kCycleMs);
        EXPECT_TRUE(line) << "no cycle finished; podrix said:\n" << Said();
        return line.value_or("");
    }

    // podrix's lines between the last two cycle ends (or since the start).
    std::vector<std::string> LinesOfLastCycle() const {
        const auto& lines = m_podrix.Lines();
        std::vector<std::string> out;
        size_t end = lines.size();
        while (end > 0 && lines[end - 1].find("cycle finished") == std::string::npos) --end;
        size_t start = end > 0 ? end - 1 : 0;
        while (start > 0 && lines[start - 1].find("cycle finished") == std::string::npos) --start;
        for (size_t i = start; i < end; ++i) out.push_back(lines[i]);
        return out;
    }

    std::vector<std::string> BoxesOfLastCycle() const {
        std::vector<std::string> out;
        for (const auto& l : LinesOfLastCycle()) {
            if (l.rfind("box ", 0) == 0) out.push_back(l.substr(0, l.find(':')));
        }
        return out;
    }

    // The reader is killed in the middle of a reading: podrix shows the failure, starts a new
    // reader, and plugging the pedometer in again uploads. The reading was asked by a message
    // to a running reader, or by the start-up notifier of a reader that podrix started itself.
    void KillTheReaderMidReadingAndPlugAgain(bool podrixStartsTheReader) {
        StartService();
        const std::string serial = "054100000009";
        AddUserWithDevice("walker", kMobile, serial);
        // Every answer comes late, yet within the reader's patience: the reading takes seconds.
        sim::Faults slow;
        slow.slowEvery = 1;
        slow.slowMs = 300;
        sim::PedometerSim* first = nullptr;
        if (podrixStartsTheReader) {
            first = Plug(serial, 21, "QS541", slow);
            StartPodrix();
        } else {
            StartReader();
            StartPodrix();
            first = Plug(serial, 21, "QS541", slow);
        }

        // Once the pedometer has answered, the reader is in the middle of its reading.
        for (int i = 0; i < 3000 && first->BytesSent() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(first->BytesSent(), 0u) << "the reader never asked the pedometer:\n" << Said();
        const pid_t killed = WaitForReaderOtherThan(-1);
        ASSERT_GT(killed, 0);
        ASSERT_TRUE(SignalAndWait(killed, SIGKILL, kCycleMs));
        if (killed == m_reader.Pid()) m_reader.Wait(kCycleMs);

        EXPECT_EQ(NextCycle().rfind("cycle finished: not uploaded", 0), 0u) << Said();
        // A failed reading (179), not a network fault.
        EXPECT_EQ(BoxesOfLastCycle(), std::vector<std::string>{"box 179 kind 2"}) << Said();
        ASSERT_GT(WaitForReaderOtherThan(killed), 0) << "no new reader came up:\n" << Said();
        EXPECT_EQ(Dump(serial).value("dayCount", -1), 0);

        // Plugged in again once podrix has let go of it (the port number comes back the same).
        UnplugAndWaitUntilForgotten(first);
        sim::PedometerSim* second = Plug(serial, 21);
        EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
        EXPECT_EQ(Stored(Dump(serial)).first, Expected(*second).first);
    }

    // The programs run with `setting` = `value`, the service with its own: a plugged pedometer
    // ends in the service's refusal, shown as such, and nothing stored.
    void ServiceRefusesWith(const char* setting, const char* value) {
        StartService();
        const std::string serial = "054100000021";
        AddUserWithDevice("walker", kMobile, serial);
        ScopedEnv wrong(setting, value);
        StartReader();
        StartPodrix({"--once"});
        Plug(serial, 7);
        EXPECT_EQ(m_podrix.Wait(kCycleMs), 1) << Said();
        EXPECT_EQ(BoxesOfLastCycle(), std::vector<std::string>{"box 0 kind 2"}) << Said();
        EXPECT_TRUE(Saw("Podrix网服务器拒绝了本程序的请求")) << Said();
        EXPECT_EQ(Dump(serial).value("dayCount", -1), 0);
    }

    // Every record of `before` is in `after` exactly once with every field as it was, and
    // `after` holds no record twice.
    static void ExpectKeptOnceUnchanged(const nlohmann::json& before, const nlohmann::json& after) {
        for (const char* kind : {"days", "hours"}) {
            const nlohmann::json old = before.value(kind, nlohmann::json::array());
            const nlohmann::json now = after.value(kind, nlohmann::json::array());
            ASSERT_TRUE(old.is_array() && now.is_array()) << kind;
            for (const nlohmann::json& record : old) {
                EXPECT_EQ(std::count(now.begin(), now.end(), record), 1)
                    << kind << " record changed, lost or doubled: " << record.dump();
            }
            for (const nlohmann::json& record : now) {
                EXPECT_EQ(std::count(now.begin(), now.end(), record), 1)
                    << kind << " record doubled: " << record.dump();
            }
        }
    }

    // The sizes podrix logged as "DayInfoList size is <n>", in order.
    std::vector<int> LoggedDayListSizes() const {
        std::ifstream log(AppDir() + "/podrix.NewLog.0");
        std::vector<int> sizes;
        std::regex sizeLine("DayInfoList size is (\\d+)");
        for (std::string line; std::getline(log, line);) {
            std::smatch m;
            if (std::regex_search(line, m, sizeLine)) sizes.push_back(std::stoi(m[1]));
        }
        return sizes;
    }
};

TEST_F(SystemTest, BoundPedometerUploadsExactlyItsRecordsAndThenOnlyWhatIsNew) {
    StartService();
    AddUserWithDevice("walker", kMobile, "054100000001");
    StartReader();
    StartPodrix();
    sim::PedometerSim* pedometer = Plug("054100000001", 21);

    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    auto expected = Expected(*pedometer);
    const nlohmann::json dump = Dump("054100000001");
    auto stored = Stored(dump);
    EXPECT_EQ(stored.first, expected.first);
    EXPECT_EQ(stored.second, expected.second);
    EXPECT_GE(expected.first.size(), 20u);
    EXPECT_TRUE(Saw("status 0: 当前用户是：walker")) << Said();

    // New steps: the pedometer closes today; the next reading adds just that.
    pedometer->WithState([](sim::PedometerState& st) { return st.CloseDayNow(); });
    ASSERT_TRUE(platform::OpenPeerWindow(platform::kReaderWindowCaption)->Post({1139, 1139, 0}));
    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    auto expected2 = Expected(*pedometer);
    const nlohmann::json dump2 = Dump("054100000001");
    auto stored2 = Stored(dump2);
    EXPECT_EQ(stored2.first, expected2.first);
    EXPECT_EQ(stored2.second, expected2.second);
    EXPECT_EQ(stored2.first.size(), stored.first.size() + 1);
    ExpectKeptOnceUnchanged(dump, dump2);

    // The second upload carried the day of the last upload again and the new one only.
    // Each successful cycle logs the days it uploads, then the days the pedometer holds.
    std::vector<int> sizes = LoggedDayListSizes();
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], static_cast<int>(expected.first.size()));
    EXPECT_LE(sizes[2], 2);
    EXPECT_GE(sizes[2], 1);

    // The same reading again with nothing new: the day of the last upload goes once more and
    // must leave what the service holds exactly as it was.
    ASSERT_TRUE(platform::OpenPeerWindow(platform::kReaderWindowCaption)->Post({1139, 1139, 0}));
    const std::string third = NextCycle();
    EXPECT_EQ(third.rfind("cycle finished: uploaded", 0), 0u) << Said();
    sizes = LoggedDayListSizes();
    ASSERT_EQ(sizes.size(), 6u);
    if (third == "cycle finished: uploaded: nothing new") {
        // Before the pedometer's day begins (02:00) the reading holds no day from the last
        // upload's on: nothing to send, and that is a success.
        EXPECT_EQ(sizes[4], 0);
    } else {
        EXPECT_GE(sizes[4], 1) << "the repeated upload sent no day";
    }
    const nlohmann::json dump3 = Dump("054100000001");
    ExpectKeptOnceUnchanged(dump2, dump3);
    EXPECT_EQ(Stored(dump3).first, stored2.first);
}

TEST_F(SystemTest, PedometerOfNobodyEndsInTheAccountChoice) {
    StartService();
    StartReader();
    StartPodrix({"--once"});
    Plug("054100000002", 7);
    EXPECT_EQ(m_podrix.Wait(kCycleMs), 1) << Said();
    EXPECT_EQ(BoxesOfLastCycle(), std::vector<std::string>{"box 162 kind 1"}) << Said();
    EXPECT_TRUE(Saw("account choice:")) << Said();
    EXPECT_EQ(Dump("054100000002").value("dayCount", -1), 0);
}

TEST_F(SystemTest, LostPedometerShows185) {
    StartService();
    AddUserWithDevice("walker", kMobile, "054100000003");
    Admin({"lost", "054100000003", "on"});
    StartReader();
    StartPodrix({"--once"});
    Plug("054100000003", 7);
    EXPECT_EQ(m_podrix.Wait(kCycleMs), 1) << Said();
    EXPECT_EQ(BoxesOfLastCycle(), (std::vector<std::string>{"box 185 kind 0", "box 178 kind 2"}))
        << Said();
}

TEST_F(SystemTest, StoppedServiceShowsTheNetworkFault) {
    StartService();
    AddUserWithDevice("walker", kMobile, "054100000004");
    m_service.Stop();
    StartReader();
    StartPodrix({"--once"});
    Plug("054100000004", 7);
    EXPECT_EQ(m_podrix.Wait(kCycleMs), 1) << Said();
    auto boxes = BoxesOfLastCycle();
    ASSERT_EQ(boxes.size(), 1u) << Said();
    EXPECT_TRUE(boxes[0] == "box 206 kind 2" || boxes[0] == "box 184 kind 2") << boxes[0];
}

// Programs set up with another cipher IV or SOAP namespace than the service's: the service
// answers, and refuses. The user is told the service refused the request, not to check the
// network, and nothing is stored.
TEST_F(SystemTest, WrongCipherIvSaysTheServiceRefused) {
    ServiceRefusesWith("PODRIX_AES_IV", "0123456789abcdef");
}

TEST_F(SystemTest, WrongNamespaceSaysTheServiceRefused) {
    ServiceRefusesWith("PODRIX_NS1_URI", "urn:not:podrix");
}

TEST_F(SystemTest, PulledOutMidReadingThenPluggedAgain) {
    StartService();
    AddUserWithDevice("walker", kMobile, "054100000005");
    StartReader();
    StartPodrix();
    sim::Faults faults;
    faults.unplugAfterBytes = 3000;  // inside the day records
    sim::PedometerSim* first = Plug("054100000005", 21, "QS541", faults);

    EXPECT_EQ(NextCycle().rfind("cycle finished: not uploaded", 0), 0u) << Said();
    // The reader reports the failed reading (1142): "connect the pedometer" (178).
    EXPECT_EQ(BoxesOfLastCycle(), std::vector<std::string>{"box 178 kind 2"}) << Said();
    EXPECT_EQ(Dump("054100000005").value("dayCount", -1), 0);

    Unplug(first);
    m_podrix.SkipRead();
    sim::PedometerSim* second = Plug("054100000005", 21);
    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    EXPECT_EQ(Stored(Dump("054100000005")).first, Expected(*second).first);
}

TEST_F(SystemTest, ReaderKilledMidReadingIsReportedAndReplacedAndTheReplugUploads) {
    KillTheReaderMidReadingAndPlugAgain(false);
}

TEST_F(SystemTest, ReaderStartedByPodrixKilledMidReadingIsReplacedAsWell) {
    KillTheReaderMidReadingAndPlugAgain(true);
}

// The data folder on a full disk (a small file system filled up; only where this test may mount
// one): the reader cannot store the reading, and the user is told the disk is the problem, not
// to plug the pedometer in.
TEST_F(SystemTest, FullDiskSaysTheDiskIsTheProblem) {
    const std::string data = AppDir() + "/data";
    std::filesystem::create_directories(data);
    if (::mount("podrix-test", data.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "no small file system can be mounted here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{data};
    {
        // Kept by the reader's clearing (the bind-info files stay), so the disk stays full.
        std::ofstream filler(data + "/filler_BindInfo.dat", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    StartService();
    AddUserWithDevice("walker", kMobile, "054100000014");
    StartReader();
    StartPodrix({"--once"});
    Plug("054100000014", 7);
    EXPECT_EQ(m_podrix.Wait(kCycleMs), 1) << Said();
    EXPECT_EQ(BoxesOfLastCycle(), std::vector<std::string>{"box 0 kind 2"}) << Said();
    EXPECT_TRUE(Saw("磁盘已满")) << Said();
}

// A reader that ends before its window comes up (here its data folder cannot be made: a file
// has the folder's name) never answers: podrix notices and reports a failed reading instead of
// showing the reading picture for ever.
TEST_F(SystemTest, ReaderEndingBeforeItsWindowIsAFailedReading) {
    StartService();
    AddUserWithDevice("walker", kMobile, "054100000012");
    std::filesystem::create_directories(AppDir());
    std::ofstream(AppDir() + "/data") << "not a folder\n";
    Plug("054100000012", 7);
    StartPodrix({"--once"});  // starts the reader itself
    EXPECT_EQ(m_podrix.Wait(kCycleMs), 1) << Said();
    EXPECT_EQ(BoxesOfLastCycle(), std::vector<std::string>{"box 179 kind 2"}) << Said();
}

// Every fault switch of the virtual pedometer, at rates that hit the record streams in
// different places: the cycle either uploads every record exactly once, or fails, and then a
// clean replug uploads everything exactly once.
TEST_F(SystemTest, EveryFaultSwitchEndsInACompleteUploadOrAFailureAReplugMends) {
    struct Case {
        const char* name;
        void (*set)(sim::Faults&);
    } cases[] = {
        {"drop every 4", [](sim::Faults& f) { f.dropEvery = 4; }},
        {"drop every 12", [](sim::Faults& f) { f.dropEvery = 12; }},
        {"drop every 18", [](sim::Faults& f) { f.dropEvery = 18; }},
        {"overlong every 4", [](sim::Faults& f) { f.overlongEvery = 4; }},
        {"overlong every 12", [](sim::Faults& f) { f.overlongEvery = 12; }},
        {"garble every 5", [](sim::Faults& f) { f.garbleEvery = 5; }},
        {"truncate every 7", [](sim::Faults& f) { f.truncateEvery = 7; }},
        {"slow every 9",
         [](sim::Faults& f) {
             f.slowEvery = 9;
             f.slowMs = 800;
         }},
        {"noise every 3", [](sim::Faults& f) { f.noiseEvery = 3; }},
        {"repeat every 2", [](sim::Faults& f) { f.repeatEvery = 2; }},
        {"repeat every 5", [](sim::Faults& f) { f.repeatEvery = 5; }},
        {"unplug after 6000 bytes", [](sim::Faults& f) { f.unplugAfterBytes = 6000; }},
    };
    StartService();
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    for (int i = 0; i < n; ++i) {
        char serial[16], mobile[16];
        std::snprintf(serial, sizeof serial, "0541000001%02d", i);
        std::snprintf(mobile, sizeof mobile, "138001381%02d", i);
        AddUserWithDevice("walker" + std::to_string(i), mobile, serial);
    }
    StartReader();
    StartPodrix();
    int i = 0;
    for (const Case& c : cases) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "0541000001%02d", i++);
        sim::Faults faults;
        c.set(faults);
        m_podrix.SkipRead();
        sim::PedometerSim* pedometer = Plug(serial, 28, "QS541", faults);
        const std::string first = NextCycle();
        if (first.rfind("cycle finished: uploaded", 0) != 0) {
            EXPECT_EQ(first.rfind("cycle finished: not uploaded", 0), 0u) << c.name << Said();
            EXPECT_EQ(BoxesOfLastCycle().size(), 1u) << c.name << ": one message";
            UnplugAndWaitUntilForgotten(pedometer);
            m_podrix.SkipRead();
            pedometer = Plug(serial, 28);
            EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << c.name << Said();
        }
        ExpectEachRecordOnce(serial, *pedometer, std::string(c.name) + " (" + first + ")");
        UnplugAndWaitUntilForgotten(pedometer);
    }
}

// Plugged in again the same day with nothing new: a success without any request, and no box.
TEST_F(SystemTest, SecondPlugTheSameDaySendsNothingAndShowsNoBox) {
    StartService();
    AddUserWithDevice("walker", kMobile, "054100000010");
    StartReader();
    StartPodrix();
    sim::PedometerSim* first = Plug("054100000010", 7);
    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    ASSERT_EQ(ServiceUploads(), 1);
    const nlohmann::json before = Dump("054100000010");

    UnplugAndWaitUntilForgotten(first);
    m_podrix.SkipRead();
    Plug("054100000010", 7);
    EXPECT_EQ(NextCycle(), "cycle finished: uploaded: nothing new") << Said();
    EXPECT_TRUE(BoxesOfLastCycle().empty()) << Said();
    EXPECT_EQ(ServiceUploads(), 1) << "a request was sent for nothing new";
    ExpectKeptOnceUnchanged(before, Dump("054100000010"));
}

// The service is down when the pedometer is plugged in and comes back while it stays plugged:
// the reader's server step fails, podrix asks it to read again after each pause (1 s, 1 s, then
// every 2 s here) and the records go up exactly once, with one network message for it all.
TEST_F(SystemTest, ServiceDownAtThePlugIsTriedAgainUntilItAnswersAndUploadsOnce) {
    ScopedEnv pauses("PODRIX_NETWORK_RETRY_SECONDS", "1,1,2");
    const std::string serial = "054100000011";
    StartService();
    AddUserWithDevice("walker", kMobile, serial);
    m_service.Stop();
    StartReader();
    StartPodrix();
    sim::PedometerSim* pedometer = Plug(serial, 14);

    ServiceBackAfterTwoTriesUploadsOnce();
    if (HasFatalFailure()) return;

    ExpectEachRecordOnce(serial, *pedometer, serial);
}

// The service goes away after the reader's bind check, before podrix's own steps: podrix keeps
// the reading's files and runs its check and upload over them again until the service is back.
TEST_F(SystemTest, ServiceGoneAfterTheReadersStepIsTriedAgainOverTheSameFiles) {
    ScopedEnv pauses("PODRIX_NETWORK_RETRY_SECONDS", "1,1,2");
    const std::string serial = "054100000012";
    StartService();
    AddUserWithDevice("walker", kMobile, serial);
    StartReader();
    StartPodrix();
    // Every answer of the pedometer comes late: after its bind check the reader still needs a
    // second or so for the records, time enough to stop the service before podrix asks it.
    sim::Faults slow;
    slow.slowEvery = 1;
    slow.slowMs = 150;
    sim::PedometerSim* pedometer = Plug(serial, 14, "QS541", slow);
    ASSERT_TRUE(LogShows("podrixCOM.Newlog.0", "BindCheckResult Result is [0]", kCycleMs));
    m_service.Stop();

    ServiceBackAfterTwoTriesUploadsOnce();
    if (HasFatalFailure()) return;

    EXPECT_TRUE(LogShows("podrix.NewLog.0", "upload of the same reading", 0));
    EXPECT_FALSE(LogShows("podrix.NewLog.0", "reading again", 0)) << "the reader read again";
    ExpectEachRecordOnce(serial, *pedometer, serial);
}

// Pulled out while a try waits: the tries stop and the reading's files are gone.
TEST_F(SystemTest, PulledOutDuringTheTriesStopsThemAndClearsTheFiles) {
    ScopedEnv pauses("PODRIX_NETWORK_RETRY_SECONDS", "1,2");
    const std::string serial = "054100000013";
    StartService();
    AddUserWithDevice("walker", kMobile, serial);
    m_service.Stop();
    StartReader();
    StartPodrix();
    sim::PedometerSim* pedometer = Plug(serial, 7);
    ASSERT_TRUE(m_podrix.WaitForText("retry 2 in 2 s: service not reachable", kCycleMs)) << Said();
    EXPECT_FALSE(ReadingFilesLeft().empty()) << "the reader's step left no file to clear";

    Unplug(pedometer);
    ASSERT_TRUE(m_podrix.WaitForText("retries stopped: pedometer pulled out", 10000)) << Said();
    EXPECT_TRUE(m_podrix.WaitForText("animation 159", 10000)) << Said();
    // Past the pause of the try that was waiting: nothing more happens.
    EXPECT_FALSE(m_podrix.WaitForText("retry", 2500)) << Said();
    EXPECT_EQ(ReadingFilesLeft(), std::vector<std::string>{}) << Said();
}

TEST_F(SystemTest, PullingTheKnownPedometerSwitchesToTheOther) {
    StartService();
    AddUserWithDevice("walker", kMobile, "054100000006");
    AddUserWithDevice("runner", "13900139000", "054200000007");
    StartReader();
    StartPodrix();
    sim::PedometerSim* first = Plug("054100000006", 7);
    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();

    sim::PedometerSim* second = Plug("054200000007", 7, "QS542");
    // A second pedometer beside the known one is not read...
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Dump("054200000007").value("dayCount", -1), 0);

    // ...until the known one is pulled out.
    Unplug(first);
    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    EXPECT_EQ(Stored(Dump("054200000007")).first, Expected(*second).first);
    EXPECT_TRUE(Saw("status 0: 当前用户是：runner")) << Said();
}

TEST_F(SystemTest, ClockFortySecondsBehindIsSetWithinItsHour) {
    StartService();
    AddUserWithDevice("walker", kMobile, "054100000008");
    StartReader();
    StartPodrix({"--once"});
    sim::PedometerSim* pedometer = Plug("054100000008", 7);
    pedometer->WithState([](sim::PedometerState& st) {
        kl::DateTime now = st.Now();
        std::time_t t = std::time(nullptr) - 40;
        std::tm local{};
        ::localtime_r(&t, &local);
        now = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
               local.tm_hour,        local.tm_min,     local.tm_sec};
        st.Set(kl::kSetDate | kl::kSetTime, now, st.Weight(), st.Stride(), st.Goal());
        return 0;
    });
    const std::time_t before = std::time(nullptr);

    EXPECT_EQ(m_podrix.Wait(kCycleMs), 0) << Said();
    std::ifstream log(AppDir() + "/podrix.NewLog.0");
    std::regex corrected("AutoModifyTime is OK! TimeSpan is \\[(-?\\d+)\\]");
    int span = 0;
    for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (std::regex_search(line, m, corrected)) span = std::stoi(m[1]);
    }
    EXPECT_GE(span, 38);
    EXPECT_LE(span, 42);
    kl::DateTime device = pedometer->WithState([](sim::PedometerState& st) { return st.Now(); });
    std::tm d{};
    d.tm_year = device.year - 1900, d.tm_mon = device.month - 1, d.tm_mday = device.day;
    d.tm_hour = device.hour, d.tm_min = device.minute, d.tm_sec = device.second, d.tm_isdst = -1;
    const std::time_t deviceTime = std::mktime(&d);
    const std::time_t now = std::time(nullptr);
    std::tm behind{};
    const std::time_t wasAt = before - 40;
    ::localtime_r(&wasAt, &behind);
    if (behind.tm_hour == device.hour && std::abs(now - deviceTime) <= 5) {
        SUCCEED();  // set to the server's time
    } else {
        // The move would have crossed into the next hour: held at hh:59:01 of its own hour.
        EXPECT_EQ(device.hour, behind.tm_hour);
        EXPECT_EQ(device.minute, 59);
    }
}

TEST_F(SystemTest, SecondCopyShowsTheFirstAndEnds) {
    StartService();
    StartReader();
    StartPodrix();
    ChildProcess second;
    ASSERT_TRUE(second.Start({Bin("podrix"), "--headless"}));
    EXPECT_EQ(second.Wait(10000), 0);
    EXPECT_TRUE(m_podrix.WaitForText("window shown", 5000)) << Said();
}

// Faults of the reading as a user meets them: a pedometer swapped while the reader waits for the
// service, a data file damaged between the reader and podrix.
class ReadingFaultTest : public SystemTest {
protected:
    // An account's weight, stride and goal as the service keeps them (no admin command sets
    // them).
    void SetUserSettings(const std::string& user, int weight, int stride, int goal) {
        ChildProcess sql;
        ASSERT_TRUE(sql.Start({"/usr/bin/python3", "-c",
                               "import sqlite3, sys\n"
                               "c = sqlite3.connect(sys.argv[1], timeout=10)\n"
                               "c.execute('UPDATE users SET weight=?, stride=?, goal=? WHERE "
                               "name=?', (int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), "
                               "sys.argv[5]))\n"
                               "c.commit()\n",
                               Db(), std::to_string(weight), std::to_string(stride),
                               std::to_string(goal), user}));
        ASSERT_EQ(sql.Wait(10000), 0);
    }

    // A pedometer plugged in on the port COM`port`.
    sim::PedometerSim* PlugOn(int port, const std::string& serial, int days) {
        sim::SimOptions options;
        options.device.model = "QS541";
        options.device.serial = serial;
        options.device.days = days;
        options.device.seed = 7;
        options.throttle = false;
        options.portNumber = port;
        auto s = std::make_unique<sim::PedometerSim>(options);
        std::string error;
        EXPECT_TRUE(s->Start(&error)) << error;
        m_sims.push_back(std::move(s));
        return m_sims.back().get();
    }

    // Cuts the reading's hour file in the middle of a line, as a full disk or a crash does.
    bool CutHourFile() {
        for (const auto& e : std::filesystem::directory_iterator(AppDir() + "/data")) {
            const std::string name = e.path().filename().string();
            if (name.find("_DataHourInfo_") == std::string::npos) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            size_t cut = text.size() / 2;
            while (cut > 0 && (text[cut - 1] == '\n' || text[cut - 1] == '\r')) --cut;
            if (cut == 0) return false;
            std::ofstream out(e.path(), std::ios::binary | std::ios::trunc);
            out << text.substr(0, cut);
            return static_cast<bool>(out);
        }
        return false;
    }
};

// Pedometer A is pulled out while its reading waits for a service that does not answer yet, and
// B is plugged in on the same port. When the service answers, nothing of A's reading reaches B
// (no settings of A's owner) and nothing of B goes up under A's serial; B's own reading uploads.
TEST_F(ReadingFaultTest, APedometerSwappedDuringTheNetworkWaitGetsNothingOfTheFirst) {
    StartService();
    const std::string first = "054100000030";
    const std::string second = "054100000031";
    AddUserWithDevice("walker", kMobile, first);
    AddUserWithDevice("runner", "13900139000", second);
    SetUserSettings("walker", 83, 77, 12345);  // none of them a virtual pedometer's own
    if (HasFatalFailure()) return;
    HoldingRelay relay(m_servicePort, 1);
    ASSERT_GT(relay.Port(), 0);
    const std::string lookup = std::regex_replace(
        std::getenv("PODRIX_LOOKUP_URL"), std::regex(":[0-9]+/"),
        ":" + std::to_string(relay.Port()) + "/", std::regex_constants::format_first_only);
    ScopedEnv lookupEnv("PODRIX_LOOKUP_URL", lookup.c_str());
    StartReader();
    StartPodrix();
    sim::PedometerSim* a = Plug(first, 7);
    ASSERT_TRUE(LogShows("podrixCOM.Newlog.0", "@GetServerURL", kCycleMs)) << Said();
    ASSERT_TRUE(relay.WaitForHeld(kCycleMs));
    const int port = a->PortNumber();

    UnplugAndWaitUntilForgotten(a);
    m_podrix.SkipRead();
    sim::PedometerSim* b = PlugOn(port, second, 7);
    ASSERT_TRUE(
        LogShows("podrixCOM.Newlog.0", "Message [1139] waits for the running reading", kCycleMs))
        << Said();
    relay.Release();

    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    EXPECT_TRUE(BoxesOfLastCycle().empty()) << Said();
    EXPECT_EQ(Dump(first).value("dayCount", -1), 0) << "records stored under the first serial";
    ExpectEachRecordOnce(second, *b, second);
    const int weight = b->WithState([](sim::PedometerState& st) { return st.Weight(); });
    const int goal = b->WithState([](sim::PedometerState& st) { return st.Goal(); });
    EXPECT_NE(weight, 83) << "the first owner's settings were written into the second pedometer";
    EXPECT_NE(goal, 12345) << "the first owner's settings were written into the second pedometer";
}

// A service that accepts and never answers: the reader's server step (address lookups and bind
// check) waits about one SOAP_TIMEOUT in all, so the network message comes after one lookup,
// not after three that each wait the whole time-out.
TEST_F(ReadingFaultTest, AServiceThatNeverAnswersCostsOneTimeOutPerReading) {
    ScopedEnv timeout("PODRIX_SOAP_TIMEOUT", "2");
    ScopedEnv noTries("PODRIX_NETWORK_RETRY_SECONDS", "0");
    StartService();
    const std::string serial = "054100000033";
    AddUserWithDevice("walker", kMobile, serial);
    HoldingRelay relay(m_servicePort, 1);  // never released
    ASSERT_GT(relay.Port(), 0);
    const std::string lookup = std::regex_replace(
        std::getenv("PODRIX_LOOKUP_URL"), std::regex(":[0-9]+/"),
        ":" + std::to_string(relay.Port()) + "/", std::regex_constants::format_first_only);
    ScopedEnv lookupEnv("PODRIX_LOOKUP_URL", lookup.c_str());
    StartReader();
    StartPodrix();
    Plug(serial, 7);
    ASSERT_TRUE(LogShows("podrixCOM.Newlog.0", "@GetServerURL", kCycleMs)) << Said();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_podrix.WaitForText("box 206", kCycleMs)) << Said();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - asked)
                            .count();
    std::printf("network message after %lld ms of a 2000 ms time-out\n",
                static_cast<long long>(waited));
    EXPECT_EQ(relay.Accepted(), 1) << "each lookup waited the whole time-out";
}

// The hour file is cut short after the reader wrote it and before podrix reads it: the cycle
// fails with the message that a re-plug mends, never "uploaded" with hours missing, and the
// re-plug uploads every record once.
TEST_F(ReadingFaultTest, ADamagedHourFileNeverEndsUploadedWithHoursMissing) {
    StartService();
    const std::string serial = "054100000032";
    AddUserWithDevice("walker", kMobile, serial);
    StartReader();
    StartPodrix();
    // Slow answers leave time to stop podrix once the reader's server step is done.
    sim::Faults slow;
    slow.slowEvery = 1;
    slow.slowMs = 150;
    sim::PedometerSim* pedometer = Plug(serial, 14, "QS541", slow);
    ASSERT_TRUE(LogShows("podrixCOM.Newlog.0", "BindCheckResult Result is [0]", kCycleMs));
    ASSERT_EQ(::kill(m_podrix.Pid(), SIGSTOP), 0);
    const bool written = LogShows("podrixCOM.Newlog.0", "Reading result [1144]", kCycleMs);
    const bool cut = written && CutHourFile();
    ::kill(m_podrix.Pid(), SIGCONT);
    ASSERT_TRUE(cut) << "no hour file to cut";

    const std::string cycle = NextCycle();
    EXPECT_EQ(cycle.rfind("cycle finished: not uploaded", 0), 0u) << Said();
    EXPECT_EQ(BoxesOfLastCycle(), std::vector<std::string>{"box 179 kind 2"}) << Said();
    EXPECT_EQ(Dump(serial).value("hours", nlohmann::json::array()).size(), 0u);

    UnplugAndWaitUntilForgotten(pedometer);
    m_podrix.SkipRead();
    pedometer = Plug(serial, 14);
    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    ExpectEachRecordOnce(serial, *pedometer, serial);
}

// A virtual X server (Xvfb) for the window's tests; its display name, or empty when it did not
// start.
std::string StartXvfb(ChildProcess& xvfb) {
    if (!xvfb.Start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp"})) {
        return {};
    }
    auto number = xvfb.WaitForLine(
        [](const std::string& l) {
            return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
        },
        10000);
    return number ? ":" + *number : std::string();
}

// The window under a virtual X server (Xvfb): podrix shows its window and, with --state-lines,
// prints what the window shows after each change, read from its widgets.
// Qt's GUI libraries are not built with ThreadSanitizer: the memory their own thread pool hands
// between threads while loading the window's images is ordered by atomics the sanitizer cannot
// see, so the window's programs are not run under it.
#if defined(__SANITIZE_THREAD__)
#define PODRIX_SKIP_WINDOW_UNDER_TSAN() GTEST_SKIP() << "Qt's GUI libraries are not instrumented"
#else
#define PODRIX_SKIP_WINDOW_UNDER_TSAN() (void)0
#endif

TEST_F(SystemTest, WindowGoesThroughTheCycleUnderXvfb) {
    PODRIX_SKIP_WINDOW_UNDER_TSAN();
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    ChildProcess xvfb;
    const std::string display = StartXvfb(xvfb);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    ScopedEnv displayEnv("DISPLAY", display.c_str());
    ScopedEnv platformEnv("QT_QPA_PLATFORM", "xcb");
    // No browser is started by the test.
    ScopedEnv noPage("PODRIX_OPEN_PAGE_AFTER_UPLOAD", "0");

    StartService();
    AddUserWithDevice("walker", kMobile, "054100000009");
    StartReader();
    const std::string shot = (m_dir.Path() / "window.png").string();
    ASSERT_TRUE(m_podrix.Start({Bin("podrix"), "--state-lines", "--screenshot", shot}));
    ASSERT_TRUE(m_podrix.WaitForText(
        "window: shown animation 159 upload enabled status0 无当前用户", 10000))
        << Said();

    sim::PedometerSim* pedometer = Plug("054100000009", 7);
    EXPECT_TRUE(m_podrix.WaitForText("window: shown animation 160", kCycleMs)) << Said();
    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    EXPECT_TRUE(Saw("window: shown animation 171 upload enabled status0 当前用户是：walker"))
        << Said();
    EXPECT_TRUE(m_podrix.WaitForText("screenshot: " + shot, 5000)) << Said();
    std::ifstream png(shot, std::ios::binary);
    std::string magic(8, '\0');
    png.read(magic.data(), 8);
    EXPECT_EQ(magic, std::string("\x89PNG\r\n\x1a\n", 8));

    Unplug(pedometer);
    EXPECT_TRUE(m_podrix.WaitForText(
        "window: shown animation 159 upload enabled status0 无当前用户", 10000))
        << Said();
    m_podrix.Stop();
}

// The notification area: with one (podrix-tray-host on a private session bus) `--tray` starts
// hidden and a click on the icon shows the window; without one the window shows at once, so it
// is never out of reach.
TEST_F(SystemTest, TrayIconShowsTheHiddenWindowAndNoTrayKeepsItShown) {
    PODRIX_SKIP_WINDOW_UNDER_TSAN();
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/dbus-daemon", X_OK) != 0 ||
        ::access(Bin("podrix-tray-host").c_str(), X_OK) != 0) {
        GTEST_SKIP() << "needs Xvfb, dbus-daemon and podrix-tray-host";
    }
    ChildProcess xvfb;
    const std::string display = StartXvfb(xvfb);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    ScopedEnv displayEnv("DISPLAY", display.c_str());
    ScopedEnv platformEnv("QT_QPA_PLATFORM", "xcb");
    StartService();
    StartReader();

    {
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        ASSERT_TRUE(m_podrix.Start({Bin("podrix"), "--tray", "--state-lines"}));
        EXPECT_TRUE(m_podrix.WaitForText("window: shown animation 159", 10000)) << Said();
        m_podrix.Stop();
    }

    ChildProcess bus;
    ASSERT_TRUE(bus.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}));
    auto address = bus.WaitForText("unix:", 10000);
    ASSERT_TRUE(address) << "no session bus";
    ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", address->c_str());
    ChildProcess host;
    ASSERT_TRUE(host.Start({Bin("podrix-tray-host")}));
    ASSERT_TRUE(host.WaitForText("tray host ready", 10000));

    ChildProcess podrix;
    ASSERT_TRUE(podrix.Start({Bin("podrix"), "--tray", "--state-lines"}));
    ASSERT_TRUE(host.WaitForText("item registered", 10000)) << "the icon was not added";
    ASSERT_TRUE(podrix.WaitForText("window: hidden animation 159", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& l : podrix.Lines()) EXPECT_EQ(l.find("window: shown"), std::string::npos) << l;

    ASSERT_EQ(::kill(host.Pid(), SIGUSR1), 0);  // a left click on the icon
    EXPECT_TRUE(podrix.WaitForText("window: shown animation 159", 10000));
    podrix.Stop();
}

// Asks the shown windows titled `title` to close, as a window manager's close button does (the
// virtual X server has no window manager); waits up to 10 s for one to appear.
bool CloseWindow(const std::string& title) {
    const std::string script = std::string(PODRIX_SYSTEM_TESTS_DIR) + "/close_window.py";
    for (int i = 0; i < 100; ++i) {
        ChildProcess close;
        if (close.Start({"/usr/bin/python3", script, title}) && close.Wait(10000) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Desktop notifications on a private session bus, with a stand-in notification service: a cycle
// that ends while the window is hidden in the notification area arrives there with the failure's
// message; one that ends with the window in front (a reading brings it forward) sends none.
TEST_F(SystemTest, CycleOutcomeIsNotifiedWhileTheWindowIsHidden) {
    PODRIX_SKIP_WINDOW_UNDER_TSAN();
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/dbus-daemon", X_OK) != 0 ||
        ::access(Bin("podrix-tray-host").c_str(), X_OK) != 0 ||
        ::access(Bin("podrix-notification-sink").c_str(), X_OK) != 0 ||
        std::system("/usr/bin/python3 -c 'import Xlib' 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs Xvfb, dbus-daemon, python3-xlib, podrix-tray-host and "
                        "podrix-notification-sink";
    }
    ChildProcess xvfb;
    const std::string display = StartXvfb(xvfb);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    ScopedEnv displayEnv("DISPLAY", display.c_str());
    ScopedEnv platformEnv("QT_QPA_PLATFORM", "xcb");
    ScopedEnv noPage("PODRIX_OPEN_PAGE_AFTER_UPLOAD", "0");
    ChildProcess bus;
    ASSERT_TRUE(bus.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}));
    auto address = bus.WaitForText("unix:", kCycleMs);
    ASSERT_TRUE(address) << "no session bus";
    ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", address->c_str());
    ChildProcess host;
    ASSERT_TRUE(host.Start({Bin("podrix-tray-host")}));
    ASSERT_TRUE(host.WaitForText("tray host ready", kCycleMs));
    ChildProcess sink;
    ASSERT_TRUE(sink.Start({Bin("podrix-notification-sink")}));
    ASSERT_TRUE(sink.WaitForText("notification sink ready", kCycleMs));

    StartService();
    const std::string serial = "054100000009";
    AddUserWithDevice("walker", kMobile, serial);
    StartReader();
    ASSERT_TRUE(m_podrix.Start({Bin("podrix"), "--tray", "--state-lines"}));
    ASSERT_TRUE(m_podrix.WaitForText("window: hidden animation 159", kCycleMs)) << Said();

    sim::PedometerSim* pedometer = Plug(serial, 7);
    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    EXPECT_TRUE(Saw("window: shown animation 171")) << Said();

    // Hidden again; the next reading finds no service, and its box is closed.
    ASSERT_TRUE(CloseWindow("Podrix网数据上传工具"));
    ASSERT_TRUE(m_podrix.WaitForText("window: hidden", kCycleMs)) << Said();
    UnplugAndWaitUntilForgotten(pedometer);
    m_service.Stop();
    Plug(serial, 7);
    ASSERT_TRUE(m_podrix.WaitForText("box 206", kCycleMs)) << Said();
    ASSERT_TRUE(CloseWindow("Podrix")) << "the box did not show";
    const std::string cycle = NextCycle();
    const std::string prefix = "cycle finished: not uploaded: ";
    ASSERT_EQ(cycle.rfind(prefix, 0), 0u) << Said();

    auto notified = sink.WaitForText("notify", kCycleMs);
    ASSERT_TRUE(notified) << "no notification arrived";
    EXPECT_NE(notified->find("\t计步器数据上传失败\t" + cycle.substr(prefix.size())),
              std::string::npos)
        << *notified;
    int count = 0;
    for (const auto& l : sink.Lines()) count += l.rfind("notify", 0) == 0 ? 1 : 0;
    EXPECT_EQ(count, 1) << "the cycle that ended in front was notified too";
    m_podrix.Stop();
}

// Clicks at `x`, `y` inside the shown window titled `title`, as a person does; waits up to 10 s
// for the window to appear.
bool ClickWindow(const std::string& title, int x, int y) {
    const std::string script = std::string(PODRIX_SYSTEM_TESTS_DIR) + "/click_window.py";
    for (int i = 0; i < 100; ++i) {
        ChildProcess click;
        if (click.Start(
                {"/usr/bin/python3", script, title, std::to_string(x), std::to_string(y)}) &&
            click.Wait(10000) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The settings hub holds the device events while it is open: a pedometer pulled out and another
// plugged in meanwhile is read by the reader, and once the hub is closed the new reading is
// uploaded (the held pull-out forgets the old pedometer, not the new reading's files).
TEST_F(SystemTest, ReplugWhileTheSettingsHubIsOpenUploadsTheNewReading) {
    PODRIX_SKIP_WINDOW_UNDER_TSAN();
    if (::access("/usr/bin/Xvfb", X_OK) != 0 ||
        std::system("/usr/bin/python3 -c 'from Xlib.ext import xtest' 2>/dev/null") != 0) {
        GTEST_SKIP() << "needs Xvfb and python3-xlib";
    }
    ChildProcess xvfb;
    const std::string display = StartXvfb(xvfb);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    ScopedEnv displayEnv("DISPLAY", display.c_str());
    ScopedEnv platformEnv("QT_QPA_PLATFORM", "xcb");
    ScopedEnv noPage("PODRIX_OPEN_PAGE_AFTER_UPLOAD", "0");

    StartService();
    const std::string serial = "054100000011";
    const std::string other = "054100000013";  // plugged in after it, with the hub still open
    AddUserWithDevice("walker", kMobile, serial);
    AddUserWithDevice("runner", "13800138001", other);
    StartReader();
    ASSERT_TRUE(m_podrix.Start({Bin("podrix"), "--state-lines"}));
    ASSERT_TRUE(m_podrix.WaitForText("window: shown animation 159", 10000)) << Said();
    sim::PedometerSim* first = Plug(serial, 7);
    ASSERT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();

    // The settings button (171, 226 - caption, 121 x 116), then the hub shows ("设置").
    ASSERT_TRUE(ClickWindow("Podrix网数据上传工具", 231, 260)) << "no main window";
    ASSERT_TRUE(ClickWindow("设置", 2, 2)) << "the settings hub did not open:\n" << Said();

    m_podrix.SkipRead();
    Unplug(first);
    ASSERT_TRUE(m_podrix.WaitForText("animation 159", 10000)) << "not let go:\n" << Said();
    sim::PedometerSim* second = Plug(other, 9);
    ASSERT_TRUE(LogShows("podrix.NewLog.0", "waits for the running cycle", kCycleMs))
        << "the new reading was not held:\n"
        << Said();

    ASSERT_TRUE(CloseWindow("设置"));
    EXPECT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    EXPECT_EQ(Stored(Dump(other)).first, Expected(*second).first);
    m_podrix.Stop();
}

}  // namespace
}  // namespace podrix
