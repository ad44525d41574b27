// The hidden window's handling of the main program's messages and of device events, with a
// real data object (scripted pedometer, fake service), a stand-in main window and a host whose
// worker runs when the test says so.
#include "reader/com_dialog.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <utility>

#include "foundation/program_messages.h"
#include "platform/fake/fake_peer_window.h"
#include "reader/tests/reader_fixture.h"

namespace podrix::reader::testing {
namespace {

using Numbers = std::vector<std::uint32_t>;

// A ReaderHost whose answers the tests set through its public fields. It queues workers instead of
// running them, so a test decides when each reading's work and its end callback run.
class FakeHost : public ReaderHost {
public:
    bool IsMainProgramRunning() override { return mainRunning; }
    bool StartMainProgram() override {
        ++mainStarts;
        return true;
    }
    // Fails when `port` is empty. Otherwise it hands back `port` and overwrites modelType only
    // when portModel is nonzero, so 0 leaves the caller's model as it was.
    bool SerchDeviceswithoutHWND(std::string& portText, int& modelType) override {
        if (port.empty()) return false;
        portText = port;
        if (portModel != 0) modelType = portModel;
        return true;
    }
    std::vector<std::string> PresentPedometerPorts() override { return plugged; }
    // With workerStarts false the start is refused and nothing is queued. Otherwise the pair waits
    // in order, and maxWaiting records the longest the queue has been, which shows whether the
    // dialog ever had two readings waiting at once.
    bool StartWorker(std::function<void()> work, std::function<void()> ended) override {
        if (!workerStarts) return false;
        workers.emplace_back(std::move(work), std::move(ended));
        maxWaiting = std::max(maxWaiting, workers.size());
        return true;
    }

    // Runs the waiting worker and then its end on this thread; false when none waits.
    bool RunWorker() {
        if (workers.empty()) return false;
        // The pair is moved out before pop_front so it outlives its queue slot while it runs.
        // ended() may queue the next worker, which lands behind any already waiting.
        auto [work, ended] = std::move(workers.front());
        workers.pop_front();
        work();
        ended();
        return true;
    }
    // Drains the queue, including workers that an end callback queues, since the queue is checked
    // again after each one.
    void RunAll() {
        while (RunWorker()) {
        }
    }

    // Defaults: the main program is running, COM5 holds a pedometer, and workers are allowed to
    // start.
    bool mainRunning = true;
    int mainStarts = 0;
    std::string port;
    std::vector<std::string> plugged = {"COM5"};  // the ports with a pedometer now
    int portModel = 0;
    bool workerStarts = true;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> workers;
    std::size_t maxWaiting = 0;
};

class ComDialogTest : public ReaderTest {
protected:
    // Every test starts with port.txt naming COM5, the port the scripted pedometer answers on. It
    // also has a bind-info file that each clearing of the data folder must leave.
    ComDialogTest() {
        WriteFile(AppDir() + "/port.txt", "COM5\r\n");
        WriteFile(DataDir() + "0412345678_QS541_BindInfo.dat", "bind");
    }

    // The data object is made once and kept across calls, so its counters and flags carry from one
    // reading to the next unless a test replaces m_data. Each call builds a new dialog and
    // destroys the one before, so a reference from an earlier call must not be used after it.
    CPodrixCOMDlg& Dialog(bool startMainProgram = true) {
        if (!m_data) m_data = std::make_unique<CPodrixCOMData>(DataOptions());
        CPodrixCOMDlg::Options options;
        options.appDir = AppDir();
        options.startMainProgram = startMainProgram;
        m_dialog = std::make_unique<CPodrixCOMDlg>(*m_data, m_host, m_mainWindow, options);
        return *m_dialog;
    }

    // Declared before m_dialog, so the dialog is destroyed first, before the data object, host and
    // main window passed to its constructor.
    std::unique_ptr<CPodrixCOMData> m_data;
    FakeHost m_host;
    platform::FakePeerWindow m_mainWindow;
    std::unique_ptr<CPodrixCOMDlg> m_dialog;
};

TEST_F(ComDialogTest, FullReadingPostsTheModelMessageAfterTheWorkerAndResetsTheCounters) {
    CPodrixCOMDlg& dialog = Dialog();
    // Starts a reading: port.txt is read at once and the worker is queued, but nothing runs until
    // RunWorker.
    dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);

    EXPECT_TRUE(dialog.Reading());
    EXPECT_TRUE(m_mainWindow.Posted().empty());  // nothing before the worker ends
    EXPECT_EQ(dialog.PortBuffer(), "COM5");
    ASSERT_TRUE(m_host.RunWorker());

    EXPECT_FALSE(dialog.Reading());
    ASSERT_EQ(m_mainWindow.Posted().size(), 1u);
    // 1144 for the QS541 the pedometer reports, as both the message number and its first
    // parameter. After posting, the counters are back at their empty values (-1, -1 and
    // "19000101").
    EXPECT_EQ(m_mainWindow.Posted()[0], (platform::WindowMessage{1144, 1144, 0}));
    EXPECT_EQ(m_data->LastDayID(), -1);
    EXPECT_EQ(m_data->LastHourID(), -1);
    EXPECT_EQ(m_data->LastTime(), "19000101");
}

TEST_F(ComDialogTest, EachOutcomeHasItsMessage) {
    struct Case {
        const char* name;
        std::function<void(FakePedometerState&, StandInService&)> setUp;
        std::uint32_t message;
    } cases[] = {
        {"QS510",
         []([[maybe_unused]] FakePedometerState& d, [[maybe_unused]] StandInService& service) {
             d.typeText = "KIV-QS510";
         },
         1124},
        {"QS530",
         []([[maybe_unused]] FakePedometerState& d, [[maybe_unused]] StandInService& service) {
             d.typeText = "KIV-QS530";
         },
         1132},
        {"QS542",
         []([[maybe_unused]] FakePedometerState& d, [[maybe_unused]] StandInService& service) {
             d.typeText = "KIV-QS542";
         },
         1147},
        {"QS543",
         []([[maybe_unused]] FakePedometerState& d, [[maybe_unused]] StandInService& service) {
             d.typeText = "KIV-QS543";
         },
         1150},
        {"bind check failed",
         []([[maybe_unused]] FakePedometerState& d, [[maybe_unused]] StandInService& service) {
             BindAnswerConfig a;
             a.httpError = true;
             AnswerBindCheck(service, a);
         },
         1140},
        {"lost",
         []([[maybe_unused]] FakePedometerState& d, [[maybe_unused]] StandInService& service) {
             BindAnswerConfig a;
             a.resultCode = 2006;
             AnswerBindCheck(service, a);
         },
         1141},
        {"pedometer silent",
         []([[maybe_unused]] FakePedometerState& d, [[maybe_unused]] StandInService& service) {
             d.fail = [](const std::string&, int) { return false; };
         },
         1142},
        {"unsupported model",
         []([[maybe_unused]] FakePedometerState& d, [[maybe_unused]] StandInService& service) {
             d.typeText = "KIV-QS322";
         },
         1142},
        {"day read failed",
         []([[maybe_unused]] FakePedometerState& d, [[maybe_unused]] StandInService& service) {
             d.fail = [](const std::string& call, int) { return call.rfind("GetDataNew", 0) != 0; };
         },
         1142},
    };
    // Each case starts from a QS541 type text, no scripted failures and a plain bind answer, and
    // only then applies its own change. m_data is shared, so the last check shows that the
    // previous outcome's flag was reset.
    for (const Case& c : cases) {
        m_device->typeText = "KIV-0bd402-QS541";
        m_device->fail = nullptr;
        AnswerBindCheck(m_service, BindAnswerConfig{});
        m_mainWindow.Clear();
        c.setUp(*m_device, m_service);
        CPodrixCOMDlg& dialog = Dialog();
        dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);
        m_host.RunAll();
        EXPECT_EQ(m_mainWindow.Numbers(), Numbers{c.message}) << c.name;
        EXPECT_EQ(m_data->LastDayID(), -1) << c.name;
        EXPECT_FALSE(m_data->BindFailed()) << c.name;  // reset with the counters
    }
}

// 1140 tells the main program whether the service could be reached at all: only then is the
// reading tried again.
TEST_F(ComDialogTest, BindFailureTellsWhetherTheServiceCouldBeReached) {
    // lParam of the 1140 answer is kBindFailedUnreachable when nothing answered or the gateway
    // failed (502), and 0 when the service itself answered with a fault (500).
    struct Case {
        const char* name;
        const char* lookupUrl;  // nullptr: the stand-in service
        int bindHttpStatus;     // 0: the bind check is answered
        std::int64_t lParam;
    } cases[] = {
        {"nothing listens", "http://127.0.0.1:1/ServerControl/services/ServerControl", 0,
         kBindFailedUnreachable},
        {"bind check: gateway down", nullptr, 502, kBindFailedUnreachable},
        {"bind check: server fault", nullptr, 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerBindCheck(m_service, BindAnswerConfig{});
        // The raw reply replaces only the bind check's answer; the address lookup still gets the
        // normal one.
        if (c.bindHttpStatus != 0) {
            m_service.AnswerRaw("BindingQuery",
                                podrix::testing::HttpReply{
                                    podrix::testing::HttpResponse(c.bindHttpStatus, "down")});
        }
        CPodrixCOMData::Options options = DataOptions();
        if (c.lookupUrl != nullptr) options.server.lookupUrl = c.lookupUrl;
        // A new data object per case carries the case's lookup address; Dialog() keeps it, since
        // m_data is no longer null.
        m_data = std::make_unique<CPodrixCOMData>(options);
        m_mainWindow.Clear();
        Dialog().OnWindowMessage(WM_PEDQS530REPEATREAD);
        m_host.RunAll();
        ASSERT_EQ(m_mainWindow.Posted().size(), 1u);
        EXPECT_EQ(m_mainWindow.Posted()[0], (platform::WindowMessage{1140, 1140, c.lParam}));
        EXPECT_FALSE(m_data->ServerUnreachable());  // reset with the counters
    }
}

// With no main window the dialog posts nothing. The counters keep the newest record numbers of the
// reading, day 5 and hour 104.
TEST_F(ComDialogTest, WithoutMainWindowNothingIsPostedAndTheCountersStay) {
    m_mainWindow.SetExists(false);
    CPodrixCOMDlg& dialog = Dialog();
    dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);
    m_host.RunAll();

    EXPECT_TRUE(m_mainWindow.Numbers().empty());
    EXPECT_EQ(m_data->LastDayID(), 5);
    EXPECT_EQ(m_data->LastHourID(), 104);
}

TEST_F(ComDialogTest, PortFileDecidesWhetherAReadingStarts) {
    struct Case {
        const char* content;  // nullptr: no port.txt
        Numbers expected;
    } cases[] = {
        // The main program waits for an answer: without a port the reading fails at once.
        {nullptr, {1142}},         {"", {1142}},
        {"COM12\r\n", {1142}},  // no pedometer on that port
        {"garbage", {1142}},    // names no port
        {"\x01\xff junk", {1142}}, {"COM5", {1144}},
    };
    // Each case rewrites port.txt from scratch. Only content naming COM5, where the pedometer is
    // plugged, gets the reading's 1144.
    for (const Case& c : cases) {
        std::filesystem::remove(AppDir() + "/port.txt");
        if (c.content != nullptr) WriteFile(AppDir() + "/port.txt", c.content);
        m_mainWindow.Clear();
        CPodrixCOMDlg& dialog = Dialog();
        dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);
        m_host.RunAll();
        EXPECT_EQ(m_mainWindow.Numbers(), c.expected) << (c.content ? c.content : "(none)");
    }

    // A folder in its place: answered as well.
    std::filesystem::remove(AppDir() + "/port.txt");
    // A directory at the port file's path cannot be read as the file, and the dialog still answers
    // with 1142.
    std::filesystem::create_directory(AppDir() + "/port.txt");
    m_mainWindow.Clear();
    Dialog().OnWindowMessage(WM_PEDQS530REPEATREAD);
    m_host.RunAll();
    EXPECT_EQ(m_mainWindow.Numbers(), Numbers{1142});
}

TEST_F(ComDialogTest, ReadingWithoutServerAnswers1164AndKeepsTheCounters) {
    CPodrixCOMDlg& dialog = Dialog();
    // A reading without the server makes no lookup and leaves the counters at the reading's
    // numbers, unlike a server reading, which resets them after posting.
    dialog.OnWindowMessage(kMsgReadWithoutServer);
    m_host.RunAll();

    EXPECT_EQ(m_mainWindow.Numbers(), Numbers{1164});
    EXPECT_EQ(m_service.Count("ServerURL"), 0u);
    EXPECT_EQ(m_data->LastDayID(), 5);

    m_mainWindow.Clear();
    // The pedometer now answers nothing; the failed reading posts no message at all.
    m_device->fail = [](const std::string&, int) { return false; };
    dialog.OnWindowMessage(kMsgReadWithoutServer);
    m_host.RunAll();
    EXPECT_TRUE(m_mainWindow.Numbers().empty());  // a failed one is not reported
}

TEST_F(ComDialogTest, MessagesDuringAReadingWaitAndAreHandledInOrderOneReadingAtATime) {
    CPodrixCOMDlg& dialog = Dialog();
    // The first message queues the worker. The next five wait in the dialog, and 4242 is dropped.
    dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);
    for (int i = 0; i < 3; ++i) dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);
    dialog.OnWindowMessage(kMsgPedometerPulledOut);
    dialog.OnWindowMessage(kMsgReadWithoutServer);
    dialog.OnWindowMessage(4242);  // not ours: ignored, not queued

    EXPECT_EQ(dialog.PendingCount(), 5u);
    EXPECT_EQ(m_host.workers.size(), 1u);
    m_host.RunAll();

    // Only one worker was ever waiting: each queued message started its reading only after the one
    // before had ended.
    EXPECT_EQ(m_host.maxWaiting, 1u);
    EXPECT_EQ(dialog.PendingCount(), 0u);
    // The pull-out ends the reading that runs (its pedometer is gone); the readings asked
    // before it still wait their turn and read what port.txt names then.
    EXPECT_EQ(m_mainWindow.Numbers(), (Numbers{1142, 1144, 1144, 1144, 1164}));
    // The first reading still made its bind check before the pull-out ended it, so four readings
    // reached the service.
    EXPECT_EQ(m_service.Requests("BindingQuery").size(), 4u);
    EXPECT_EQ(dialog.PortBuffer(), "COM5");  // 1163 read port.txt again after 1162
}

// A pull-out ends the reading it concerns, though it arrives while the reading waits: no write
// to the pedometer after it, and the answer says the pedometer is gone.
TEST_F(ComDialogTest, APullOutDuringTheReadingEndsItWithoutWritingToThePedometer) {
    struct Case {
        const char* name;
        // `pull` runs after the reading is queued but before its worker runs. `writes` counts
        // settings written into the pedometer, whose goal of 8000 differs from the service's
        // 10000, so a reading that goes on writes once.
        std::function<void(CPodrixCOMDlg&, FakeHost&)> pull;
        platform::WindowMessage answer;
        size_t writes;
    } cases[] = {
        {"the main program's 1162",
         [](CPodrixCOMDlg& d, FakeHost&) { d.OnWindowMessage(kMsgPedometerPulledOut); },
         {1142, 1142, kReadFailedPedometerGone},
         0},
        {"the removal of its port",
         [](CPodrixCOMDlg& d, FakeHost& h) {
             // The port list is emptied first, so the removal event finds COM5 gone.
             h.plugged.clear();
             d.OnDeviceChange(DeviceChange::kRemovalComplete);
         },
         {1142, 1142, kReadFailedPedometerGone},
         0},
        {"the removal of another device",
         [](CPodrixCOMDlg& d, FakeHost& h) {
             // COM5 is still present, so the removal concerns another device: the reading goes on,
             // answers 1144 and writes the settings.
             h.plugged = {"COM5"};
             d.OnDeviceChange(DeviceChange::kRemovalComplete);
         },
         {1144, 1144, 0},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_device->init = InitInfo("2013/07/18", "11:59:00", 60, 70, 8000);  // the service: 10000
        m_device->written.clear();
        m_mainWindow.Clear();
        CPodrixCOMDlg& dialog = Dialog();
        dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);
        c.pull(dialog, m_host);
        m_host.RunAll();
        ASSERT_EQ(m_mainWindow.Posted().size(), 1u);
        EXPECT_EQ(m_mainWindow.Posted()[0], c.answer);
        EXPECT_EQ(m_device->written.size(), c.writes);
        // Restores the plugged ports for the next case.
        m_host.plugged = {"COM5"};
    }
}

TEST_F(ComDialogTest, AReadingThatCannotStartIsReportedAsFailed) {
    // The host refuses to start a worker: the dialog ends the reading at once and posts 1142
    // without any RunWorker.
    m_host.workerStarts = false;
    CPodrixCOMDlg& dialog = Dialog();
    dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);

    EXPECT_FALSE(dialog.Reading());
    EXPECT_EQ(m_mainWindow.Numbers(), Numbers{1142});
}

TEST_F(ComDialogTest, StartClearsTheDataFolderAndStartsTheMainProgram) {
    // An old connect-info file, which the start deletes along with everything but the bind-info
    // file.
    WriteFile(DataDir() + "QS541_In_20130717.dat", "old");
    m_host.mainRunning = false;
    Dialog().OnInitDialog();

    EXPECT_EQ(DataFiles(), std::vector<std::string>{"0412345678_QS541_BindInfo.dat"});
    EXPECT_EQ(m_host.mainStarts, 1);
    EXPECT_TRUE(Logged("podrixComVersion [4.1.0]"));
    EXPECT_TRUE(Logged("WinExec PODRIX."));

    m_host.mainRunning = true;
    // With the main program already running there is no second start; Dialog(false) then checks
    // that the option, when off, suppresses the start.
    Dialog().OnInitDialog();
    EXPECT_EQ(m_host.mainStarts, 1);
    m_host.mainRunning = false;
    Dialog(false).OnInitDialog();  // switched off for tests
    EXPECT_EQ(m_host.mainStarts, 1);
}

TEST_F(ComDialogTest, PlugInStartsTheMainProgramButDoesNotRead) {
    m_host.mainRunning = false;
    m_host.port = "COM7";
    // The host reports model 1 for the port, and the data object takes it over on arrival.
    m_host.portModel = 1;  // the port's name says QS510
    CPodrixCOMDlg& dialog = Dialog();
    dialog.OnDeviceChange(DeviceChange::kArrival);

    EXPECT_EQ(m_host.mainStarts, 1);
    EXPECT_EQ(m_data->ModelType(), 1);
    EXPECT_TRUE(m_host.workers.empty());
    EXPECT_TRUE(Logged("podrixcom::OnDeviceChange"));

    // With no pedometer port found, the arrival starts nothing.
    m_host.port.clear();  // no pedometer among the ports
    dialog.OnDeviceChange(DeviceChange::kArrival);
    EXPECT_EQ(m_host.mainStarts, 1);
    m_host.port = "COM7";
    Dialog(false).OnDeviceChange(DeviceChange::kArrival);
    EXPECT_EQ(m_host.mainStarts, 1);
}

TEST_F(ComDialogTest, PullOutResetsTheCountersAndClearsTheFolderWhenTheMainProgramIsAway) {
    m_mainWindow.SetExists(false);  // keeps the counters of a reading
    CPodrixCOMDlg& dialog = Dialog();
    dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);
    m_host.RunAll();
    ASSERT_EQ(m_data->LastDayID(), 5);

    // A removal while the main program runs resets the counters but keeps all seven files of the
    // reading.
    m_host.mainRunning = true;
    dialog.OnDeviceChange(DeviceChange::kRemovalComplete);
    EXPECT_EQ(m_data->LastDayID(), -1);
    EXPECT_EQ(m_data->LastTime(), "19000101");
    EXPECT_EQ(DataFiles().size(), 7u);  // the main program still needs the files

    m_host.mainRunning = false;
    // With the main program away, the removal also clears the folder down to the bind-info file.
    dialog.OnDeviceChange(DeviceChange::kRemovalComplete);
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"0412345678_QS541_BindInfo.dat"});
}

TEST_F(ComDialogTest, DeviceEventsDuringAReadingWaitForIt) {
    m_host.mainRunning = false;
    CPodrixCOMDlg& dialog = Dialog(false);
    dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);
    // The removal waits in the pending queue while the reading runs. It is handled after the
    // reading has posted its result, so it clears the reading's files afterwards.
    dialog.OnDeviceChange(DeviceChange::kRemovalComplete);
    EXPECT_EQ(dialog.PendingCount(), 1u);
    m_host.RunAll();

    // The removal came after the reading: its files are gone, and the result went out first.
    EXPECT_EQ(m_mainWindow.Numbers(), Numbers{1144});
    EXPECT_EQ(DataFiles(), std::vector<std::string>{"0412345678_QS541_BindInfo.dat"});
}

}  // namespace
}  // namespace podrix::reader::testing
