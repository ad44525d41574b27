#include "client/podrix_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>

#include "client/control/testing/control_fakes.h"
#include "client/forms/account/account_forms.h"
#include "client/globals.h"
#include "client/main_messages.h"
#include "client/testing/main_fakes.h"
#include "net/message/podrix_message.h"
#include "net/wire/messages.h"

namespace podrix {
namespace {

using testing::FakeDesktop;
using testing::FakeEnvironment;
using testing::FakePedometer;
using testing::FakeServer;
using testing::Reading;
using testing::RecordingView;
using testing::ScopedEnv;
using testing::TempDir;
using Events = std::vector<std::string>;

Events Only(const Events& events, const std::string& prefix) {
    Events out;
    for (const auto& e : events) {
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    }
    return out;
}

class DialogTest : public testing::ControlFixture {
protected:
    DialogTest() { ResetMainGlobals(); }
    ~DialogTest() override { ResetMainGlobals(); }

    // A known pedometer on COM7 whose QS541 reading lies in the data folder.
    void PlugAndRead() {
        m_env.plugged = {"COM7"};
        g_PortName = "COM7";
        Reading().Write(DataDir());
    }
    // The reader's answer and the whole cycle after it; the view's events from there on.
    Events Cycle(long message = kMsgReadQS541) {
        m_view.events.clear();
        m_dlg.OnDeviceMessage(message);
        if (m_env.WorkerPending()) m_env.RunWorker();
        return m_view.events;
    }

    RecordingView m_view;
    FakeEnvironment m_env;
    CPodrixDlg m_dlg{m_view, m_env, m_control};
};

// ---------------------------------------------------------------------------------------------
// Start-up

TEST_F(DialogTest, StartUpShowsTheStatusPanes) {
    m_env.plugged.clear();
    m_dlg.OnInitDialog();
    EXPECT_EQ(m_view.Only("status"), (Events{"status 0 无当前用户   ", "status 1 V4.1.0",
                                             "status 2 日行Podrix 健康长驻"}));
}

TEST_F(DialogTest, StartUpWithPlugAndReaderRunningPostsAtOnce) {
    m_env.plugged = {"COM7"};
    m_dlg.OnInitDialog();
    EXPECT_EQ(g_PortName, "COM7");
    EXPECT_EQ(m_env.portFileWrites, Events{"COM7"});
    EXPECT_EQ(m_env.posted, std::vector<int>{WM_PEDQS530REPEATREAD});
    EXPECT_EQ(m_env.notifierStarts, 0);
    EXPECT_EQ(podrixCOMStartFlag, 1);
    EXPECT_EQ(m_view.Only("anim"), Events{"anim 160"});
}

TEST_F(DialogTest, StartUpWithPlugStartsTheReaderAndTheNotifier) {
    m_env.plugged = {"COM7"};
    m_env.readerRunning = false;
    m_dlg.OnInitDialog();
    EXPECT_EQ(m_env.readerStarts, 1);
    EXPECT_EQ(m_env.notifierStarts, 1);
    EXPECT_TRUE(m_env.posted.empty());
    EXPECT_EQ(podrixCOMStartFlag, 1);
    EXPECT_EQ(m_env.exitCode, -1);
}

TEST_F(DialogTest, StartUpEndsWhenTheNotifierCannotStart) {
    m_env.plugged = {"COM7"};
    m_env.readerRunning = false;
    m_env.notifierStarts_ok = false;
    m_dlg.OnInitDialog();
    EXPECT_EQ(m_env.exitCode, 0);
}

TEST_F(DialogTest, StartUpWithoutPlug) {
    m_dlg.OnInitDialog();  // reader running
    EXPECT_TRUE(m_env.posted.empty());
    EXPECT_EQ(podrixCOMStartFlag, 0);
    EXPECT_EQ(m_view.Only("anim"), Events{"anim 159"});

    m_env.readerRunning = false;
    m_dlg.OnInitDialog();
    EXPECT_EQ(m_env.readerStarts, 1);
    EXPECT_EQ(m_env.notifierStarts, 0);  // nothing to read yet
    EXPECT_EQ(podrixCOMStartFlag, 1);
}

// Without port.txt the reader would read an old port or none: no reading is asked, and the
// cycle ends with a failure that says what to mend, whichever way the reading was asked.
TEST_F(DialogTest, UnwritablePortFileEndsTheCycleWithoutAskingTheReader) {
    struct Case {
        const char* name;
        std::function<void(CPodrixDlg&)> ask;
    } cases[] = {
        {"start-up", [](CPodrixDlg& d) { d.OnInitDialog(); }},
        {"arrival", [](CPodrixDlg& d) { d.OnDeviceChange(kDbtDeviceArrival); }},
        {"upload button", [](CPodrixDlg& d) { d.OnBnClickedUploadData(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetMainGlobals();
        m_view.events.clear();
        m_env.posted.clear();
        m_env.plugged = {"COM7"};
        m_env.portFileWritable = false;
        m_control.m_Ready = 1;
        c.ask(m_dlg);
        ASSERT_EQ(m_view.Only("system").size(), 1u);
        EXPECT_EQ(m_view.Only("system")[0].rfind("system 端口文件写入失败：", 0), 0u);
        EXPECT_EQ(m_view.Only("finished"), Events{"finished"});
        EXPECT_EQ(m_view.Only("anim").back(), "anim 204");
        EXPECT_TRUE(m_env.posted.empty());
        EXPECT_EQ(m_control.m_Ready, 1);
        EXPECT_EQ(podrixCOMStartFlag, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Plugging in and pulling out

TEST_F(DialogTest, ArrivalAnnouncesOnlyTheFirstPedometer) {
    m_env.plugged = {"COM7"};
    m_dlg.OnDeviceChange(kDbtDeviceArrival);
    EXPECT_EQ(g_PortName, "COM7");
    EXPECT_EQ(m_env.posted, std::vector<int>{WM_PEDQS530REPEATREAD});

    m_env.plugged = {"COM7", "COM9"};
    m_dlg.OnDeviceChange(kDbtDeviceArrival);
    EXPECT_EQ(m_env.posted.size(), 1u);
    EXPECT_EQ(g_PortName, "COM7");
}

TEST_F(DialogTest, ArrivalWithoutReaderStartsIt) {
    m_env.plugged = {"COM7"};
    m_env.readerRunning = false;
    m_dlg.OnDeviceChange(kDbtDeviceArrival);
    EXPECT_EQ(m_env.readerStarts, 1);
    EXPECT_EQ(m_env.notifierStarts, 1);
    EXPECT_EQ(podrixCOMStartFlag, 0);
}

TEST_F(DialogTest, RemovalOfAnotherDeviceChangesNothing) {
    m_env.plugged = {"COM7", "COM9"};
    g_PortName = "COM7";
    m_env.plugged = {"COM7"};
    m_dlg.OnDeviceChange(kDbtDeviceRemoveComplete);
    EXPECT_EQ(g_PortName, "COM7");
    EXPECT_TRUE(m_env.posted.empty());
}

TEST_F(DialogTest, RemovalOfTheKnownPedometerSwitchesToTheOther) {
    PlugAndRead();
    ASSERT_EQ(Cycle().back(), "finished uploaded");
    m_env.posted.clear();
    m_view.events.clear();

    m_env.plugged = {"COM9"};
    m_dlg.OnDeviceChange(kDbtDeviceRemoveComplete);

    EXPECT_EQ(m_env.posted, (std::vector<int>{kMsgPedometerPulledOut, WM_PEDQS530REPEATREAD}));
    EXPECT_EQ(g_PortName, "COM9");
    EXPECT_EQ(m_env.portFileWrites.back(), "COM9");
    EXPECT_EQ(m_view.events, (Events{"status 0 无当前用户   ", "anim 159", "anim 160"}));
    EXPECT_TRUE(m_control.m_UserName.empty());
    EXPECT_TRUE(m_control.m_DeviceList.empty());
    EXPECT_EQ(m_control.m_UploadSuccess, 0);
    EXPECT_EQ(m_control.m_Ready, 0);
}

// Pedometer A is pulled out while its reading waits and B is plugged on the same port: the
// reader's next answer is A's; it is dropped, and B's reading is the cycle.
TEST_F(DialogTest, TheAnswerForAPedometerPulledOutIsDropped) {
    m_env.plugged = {"COM7"};
    m_dlg.OnDeviceChange(kDbtDeviceArrival);  // A: a reading asked
    m_env.plugged.clear();
    m_dlg.OnDeviceChange(kDbtDeviceRemoveComplete);
    m_env.plugged = {"COM7"};
    Reading().Write(DataDir());
    m_dlg.OnDeviceChange(kDbtDeviceArrival);  // B: a reading asked
    ASSERT_EQ(m_env.posted, (std::vector<int>{WM_PEDQS530REPEATREAD, kMsgPedometerPulledOut,
                                              WM_PEDQS530REPEATREAD}));
    m_view.events.clear();

    m_dlg.OnMessage(kMsgReadFailed, kMsgReadFailed, kReadFailedPedometerGone);  // A's
    EXPECT_EQ(m_view.events, Events{});
    EXPECT_EQ(m_env.readerWatches, 2) << "B's reading is still awaited";
    ASSERT_TRUE(m_env.readerEnded);

    m_dlg.OnMessage(kMsgReadQS541, kMsgReadQS541, 0);  // B's
    if (m_env.WorkerPending()) m_env.RunWorker();
    EXPECT_EQ(m_view.Only("finished"), Events{"finished uploaded"});

    // A reading whose pedometer is gone while podrix saw no pull-out: a failed reading.
    m_view.events.clear();
    m_dlg.OnMessage(kMsgReadFailed, kMsgReadFailed, kReadFailedPedometerGone);
    EXPECT_EQ(m_view.Only("finished"), Events{"finished"});
}

TEST_F(DialogTest, RemovalOfTheLastPedometerForgetsIt) {
    m_env.plugged = {"COM7"};
    g_PortName = "COM7";
    m_control.m_PacketsClosed = 1;
    m_env.plugged.clear();
    m_dlg.OnDeviceChange(kDbtDeviceRemoveComplete);
    EXPECT_TRUE(g_PortName.empty());
    EXPECT_EQ(m_env.posted, std::vector<int>{kMsgPedometerPulledOut});
    EXPECT_EQ(m_control.m_PacketsClosed, 0);
    EXPECT_EQ(m_view.Only("anim"), Events{"anim 159"});
}

// ---------------------------------------------------------------------------------------------
// The cycle and its outcome

TEST_F(DialogTest, OutcomeOfEachResult) {
    struct Case {
        const char* name;
        std::function<void(FakeServer&)> script;
        Events shown;  // boxes, forms and animations after the reader's message
    } cases[] = {
        {"no service address",
         [](FakeServer& s) { s.serverUrlResult = 0; },
         {"anim 160", "box 184/2", "anim 204"}},
        {"bind check failed",
         [](FakeServer& s) { s.bindResult = -1; },
         {"anim 160", "box 184/2", "anim 204"}},
        {"device lost",
         [](FakeServer& s) { s.bindResult = 2006; },
         {"anim 160", "box 185/0", "anim 204"}},
        {"bound to nobody",
         [](FakeServer& s) { s.bindResult = 1001; },
         {"anim 160", "box 162/1", "account choice", "anim 204"}},
        {"uploaded", [](FakeServer&) {}, {"anim 160", "anim 171"}},
        {"bound from tomorrow",
         [](FakeServer& s) { s.uploadResult = "3003"; },
         {"anim 160", "box 186/0", "anim 171"}},
        {"nothing uploaded",
         [](FakeServer& s) { s.uploadResult = "ERROR"; },
         {"anim 160", "box 179/2", "anim 204"}},
        {"nothing new to upload",
         [](FakeServer& s) { s.uploadResult = kUploadNothingNew; },
         {"anim 160", "anim 171"}},
        {"server busy on upload",
         [](FakeServer& s) { s.uploadResult = "9999"; },
         {"anim 160", "box 158/2", "anim 204"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server = FakeServer();
        // Every case follows a successful cycle, so no flag can carry its success over.
        PlugAndRead();
        ASSERT_EQ(Cycle().back(), "finished uploaded");
        c.script(m_server);
        PlugAndRead();
        Events events = Cycle();
        Events shown;
        for (const auto& e : events) {
            if (e.rfind("box", 0) == 0 || e.rfind("anim", 0) == 0 || e == "account choice") {
                shown.push_back(e);
            }
        }
        EXPECT_EQ(shown, c.shown);
        // Every outcome leaves the window ready: the upload button asks the reader again.
        EXPECT_EQ(m_control.m_Ready, 1);
        EXPECT_EQ(podrixCOMStartFlag, 0);
        m_env.posted.clear();
        m_view.events.clear();
        m_dlg.OnBnClickedUploadData();
        EXPECT_EQ(m_env.posted, std::vector<int>{WM_PEDQS530REPEATREAD});
        EXPECT_TRUE(m_view.Only("small").empty());
    }
}

TEST_F(DialogTest, NothingNewIsASuccessWithoutAPage) {
    PlugAndRead();
    Cycle();
    m_desktop.opened.clear();
    m_view.events.clear();
    m_server.uploadResult = kUploadNothingNew;
    PlugAndRead();
    Events events = Cycle();
    EXPECT_EQ(events.back(), "finished uploaded: nothing new");
    EXPECT_TRUE(m_desktop.opened.empty());
    EXPECT_EQ(m_view.Only("status"), Events{"status 0 当前用户是：walker"});
    EXPECT_TRUE(m_view.Only("box").empty());
}

TEST_F(DialogTest, SuccessOpensTheWebAddressAndShowsTheUser) {
    PlugAndRead();
    podrixCOMStartFlag = 1;
    Events events = Cycle();
    EXPECT_EQ(m_desktop.opened, Events{"program /usr/bin/firefox " + m_server.webUrl});
    EXPECT_EQ(m_view.Only("status"), Events{"status 0 当前用户是：walker"});
    EXPECT_EQ(events.back(), "finished uploaded");
    EXPECT_EQ(podrixCOMStartFlag, 0);
    EXPECT_EQ(m_control.m_PortName, "7");
    EXPECT_EQ(g_KivType, 4);
    // The QS541's clock (11:59:30 against the server's 12:00:00) was set within its hour.
    ASSERT_EQ(m_pedometer.writes.size(), 1u);
    EXPECT_EQ(m_pedometer.writes[0].time, "11:59:01");
}

TEST_F(DialogTest, NoPageAfterTheUploadWhenTurnedOff) {
    ScopedEnv noPage("PODRIX_OPEN_PAGE_AFTER_UPLOAD", "0");
    PlugAndRead();
    Events events = Cycle();
    EXPECT_TRUE(m_desktop.opened.empty());
    EXPECT_EQ(m_view.Only("status"), Events{"status 0 当前用户是：walker"});
    EXPECT_EQ(events.back(), "finished uploaded");
}

TEST_F(DialogTest, FarOffClockOfAnOlderModelIsShownAfterTheUpload) {
    m_env.plugged = {"COM7"};
    g_PortName = "COM7";
    Reading reading;
    reading.typeCode = 1;
    reading.initDateTime = "2024/03/13 10:00:00";
    reading.Write(DataDir());
    EXPECT_EQ(Only(Cycle(kMsgReadQS510), "box"), Events{"box 238/2"});
}

// A new version announced by the service: without an updater installed the user is told, with
// the address the service gave, which opens only when asked for; nothing is started. An
// installed updater is started instead.
TEST_F(DialogTest, ANewVersionIsToldAfterTheOutcome) {
    ScopedEnv noPage("PODRIX_OPEN_PAGE_AFTER_UPLOAD", "0");
    const std::string url = "http://127.0.0.1:8090/download/podrix-4.2.0";
    PlugAndRead();
    m_server.updateUrl = url;
    m_view.answerOk = false;
    Events events = Cycle();
    EXPECT_EQ(m_env.updaterStarts, 0);
    EXPECT_TRUE(m_env.markers.empty());
    EXPECT_EQ(m_view.questions, Events{std::string(kUpdateCaption) + ": " + kUpdateQuestion + url});
    EXPECT_EQ(events.back(), "ask") << "the question comes after the outcome";
    EXPECT_TRUE(m_desktop.opened.empty()) << "opened without being asked for";

    // The next cycle without an announcement says nothing; a new one asks again.
    m_server.updateUrl.clear();
    PlugAndRead();
    Cycle();
    EXPECT_EQ(m_view.questions.size(), 1u);
    m_server.updateUrl = url;
    m_view.answerOk = true;
    PlugAndRead();
    Cycle();
    EXPECT_EQ(m_view.questions.size(), 2u);
    ASSERT_EQ(m_desktop.opened.size(), 1u);
    EXPECT_NE(m_desktop.opened[0].find(url), std::string::npos) << m_desktop.opened[0];

    m_env.updaterInstalled = true;
    PlugAndRead();
    Cycle();
    EXPECT_EQ(m_env.updaterStarts, 1);
    EXPECT_EQ(m_env.markers, Events{DataDir()});
    EXPECT_EQ(m_view.questions.size(), 2u);
}

TEST_F(DialogTest, ModelMessageWithoutKnownPortIsTakenAsQS322) {
    m_dlg.OnDeviceMessage(kMsgReadQS541);
    EXPECT_EQ(g_KivType, 3);
    EXPECT_EQ(m_control.m_PortName, "");
}

TEST_F(DialogTest, QS322EndsFlinterWithoutAnimation) {
    g_PortName = "COM7";
    m_dlg.OnDeviceMessage(kMsgReadQS322);
    EXPECT_EQ(m_env.flinterEnds, 1);
    EXPECT_EQ(m_view.Only("anim"), Events{});
    EXPECT_EQ(g_KivType, 3);
}

TEST_F(DialogTest, UnknownWParamOnlyClearsReady) {
    m_dlg.OnDeviceMessage(1130);
    EXPECT_EQ(m_control.m_Ready, 0);
    EXPECT_FALSE(m_env.WorkerPending());
    EXPECT_TRUE(m_view.events.empty());
    // The dispatcher goes by wParam for the reader's messages.
    m_dlg.OnMessage(kMsgReadQS541, 1131, 0);
    EXPECT_FALSE(m_env.WorkerPending());
}

// ---------------------------------------------------------------------------------------------
// The upload button

TEST_F(DialogTest, UploadButton) {
    m_dlg.OnBnClickedUploadData();  // nothing plugged
    EXPECT_EQ(m_view.Only("box"), Events{"box 163/2"});

    m_env.plugged = {"COM7"};
    podrixCOMStartFlag = 1;  // just started the reader: wait for the first cycle
    m_dlg.OnBnClickedUploadData();
    EXPECT_EQ(g_PortName, "COM7");
    EXPECT_TRUE(m_env.posted.empty());

    podrixCOMStartFlag = 0;
    m_dlg.OnBnClickedUploadData();
    EXPECT_EQ(m_env.posted, std::vector<int>{WM_PEDQS530REPEATREAD});
    EXPECT_EQ(m_control.m_Ready, 0);

    m_dlg.OnBnClickedUploadData();  // reading under way
    EXPECT_EQ(m_view.Only("small"), Events{"small 209"});
    EXPECT_EQ(m_env.posted.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The reader's failures

TEST_F(DialogTest, ReaderFailures) {
    struct Case {
        const char* name;
        long message;
        long lParam;
        std::string dataFolderProblem;  // what the data folder's disk says
        Events shown;
        std::string text;  // the text of the last box
    } cases[] = {
        {"service not reachable",
         kMsgBindFailed,
         kBindFailedUnreachable,
         "",
         {"enable upload", "anim 204", "box 206/2", "finished"},
         MessageUtf8(206)},
        // A wrong cipher IV or namespace: the service answered and refused.
        {"service refused",
         kMsgBindFailed,
         0,
         "",
         {"enable upload", "anim 204", "box 0/2", "finished"},
         kServiceRefusedText},
        {"device lost",
         kMsgDeviceLost,
         0,
         "",
         {"enable upload", "box 185/0", "anim 204", "box 178/2", "finished"},
         MessageUtf8(178)},
        {"not read",
         kMsgReadFailed,
         0,
         "",
         {"anim 159", "box 178/2", "finished"},
         MessageUtf8(178)},
        {"disk full",
         kMsgReadFailed,
         0,
         "/data: No space left on device",
         {"anim 204", "box 0/2", "finished"},
         std::string(kDiskProblemText) + "/data: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_view.events.clear();
        m_control.m_NetErrorShown = 0;
        m_control.m_Ready = 0;
        podrixCOMStartFlag = 1;
        m_env.dataFolderProblem = c.dataFolderProblem;
        m_dlg.OnMessage(static_cast<int>(c.message), c.message, c.lParam);
        EXPECT_EQ(m_view.events, c.shown);
        EXPECT_EQ(m_view.boxTexts.back(), c.text);
        EXPECT_EQ(m_view.lastOutcome, c.text);
        EXPECT_EQ(m_control.m_Ready, 1);
        EXPECT_EQ(podrixCOMStartFlag, 0);
    }
}

TEST_F(DialogTest, NetworkFaultIsShownOnceUntilTheNextWorker) {
    m_dlg.DeviceError(kMsgBindFailed, kBindFailedUnreachable);
    m_dlg.DeviceError(kMsgBindFailed, kBindFailedUnreachable);
    EXPECT_EQ(m_view.Only("box"), Events{"box 206/2"});
    EXPECT_EQ(m_control.m_ServerOK, 0);

    PlugAndRead();
    Cycle();
    m_view.events.clear();
    m_dlg.DeviceError(kMsgBindFailed, kBindFailedUnreachable);
    EXPECT_EQ(m_view.Only("box"), Events{"box 206/2"});
}

// ---------------------------------------------------------------------------------------------
// The reader program ends during a reading

TEST_F(DialogTest, ReaderEndingDuringAReadingShowsTheFailureAndANewReaderTakesTheNextPlug) {
    struct Case {
        const char* name;
        std::function<void(CPodrixDlg&, FakeEnvironment&, CPodrixControl&)> ask;
    } cases[] = {
        {"asked at start-up",
         [](CPodrixDlg& dlg, FakeEnvironment&, CPodrixControl&) { dlg.OnInitDialog(); }},
        {"asked at plug-in", [](CPodrixDlg& dlg, FakeEnvironment&,
                                CPodrixControl&) { dlg.OnDeviceChange(kDbtDeviceArrival); }},
        {"reader started at plug-in",
         [](CPodrixDlg& dlg, FakeEnvironment& env, CPodrixControl&) {
             env.readerRunning = false;
             dlg.OnDeviceChange(kDbtDeviceArrival);
         }},
        {"upload button",
         [](CPodrixDlg& dlg, FakeEnvironment&, CPodrixControl& control) {
             g_PortName = "COM7";
             control.m_Ready = 1;
             dlg.OnBnClickedUploadData();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetMainGlobals();
        m_control.m_NetErrorShown = 0;
        RecordingView view;
        FakeEnvironment env;
        env.plugged = {"COM7"};
        CPodrixDlg dlg(view, env, m_control);
        c.ask(dlg, env, m_control);
        ASSERT_TRUE(env.WatchingReader());
        ASSERT_EQ(view.Only("anim").back(), "anim 160");

        const int starts = env.readerStarts;
        view.events.clear();
        env.ReaderEnds();
        // A failed reading, not a network fault.
        EXPECT_EQ(view.events, (Events{"enable upload", "box 179/2", "anim 204", "finished"}));
        EXPECT_EQ(env.readerStarts, starts + 1);
        EXPECT_EQ(m_control.m_Ready, 1);
        EXPECT_EQ(podrixCOMStartFlag, 0);
        EXPECT_EQ(g_PortName, "COM7");
        EXPECT_FALSE(env.WatchingReader());

        // The new reader is up; pulling the pedometer out and plugging it in again reads it.
        env.readerRunning = env.readerWindow = true;
        env.posted.clear();
        env.plugged.clear();
        dlg.OnDeviceChange(kDbtDeviceRemoveComplete);
        env.plugged = {"COM7"};
        dlg.OnDeviceChange(kDbtDeviceArrival);
        EXPECT_EQ(env.posted, (std::vector<int>{kMsgPedometerPulledOut, WM_PEDQS530REPEATREAD}));
        EXPECT_TRUE(env.WatchingReader());

        Reading().Write(DataDir());
        view.events.clear();
        dlg.OnMessage(kMsgReadQS541, kMsgReadQS541, 0);
        EXPECT_FALSE(env.WatchingReader());
        ASSERT_TRUE(env.WorkerPending());
        env.RunWorker();
        EXPECT_EQ(view.events.back(), "finished uploaded");
        EXPECT_EQ(env.readerStarts, starts + 1);
    }
}

TEST_F(DialogTest, ReaderEndingAfterItsAnswerChangesNothing) {
    const long answers[] = {kMsgReadQS541, kMsgBindFailed, kMsgDeviceLost, kMsgReadFailed};
    for (long answer : answers) {
        SCOPED_TRACE(answer);
        PlugAndRead();
        g_PortName.clear();
        m_dlg.OnDeviceChange(kDbtDeviceArrival);
        ASSERT_TRUE(m_env.WatchingReader());
        // An end already on its way when the answer came.
        std::function<void()> lateEnd = m_env.readerEnded;

        m_dlg.OnMessage(static_cast<int>(answer), answer, 0);
        EXPECT_FALSE(m_env.WatchingReader());
        if (m_env.WorkerPending()) m_env.RunWorker();
        m_view.events.clear();
        lateEnd();
        EXPECT_TRUE(m_view.events.empty());
        EXPECT_EQ(m_env.readerStarts, 0);
    }
    // No reading asked: nothing is watched.
    m_env.plugged.clear();
    g_PortName.clear();
    m_dlg.OnInitDialog();
    EXPECT_FALSE(m_env.WatchingReader());
}

// ---------------------------------------------------------------------------------------------
// Events while the worker runs

TEST_F(DialogTest, ReadingThatArrivesDuringACycleRunsAfterIt) {
    PlugAndRead();
    m_dlg.OnDeviceMessage(kMsgReadQS541);
    ASSERT_TRUE(m_dlg.WorkerRunning());
    m_dlg.OnDeviceMessage(kMsgReadQS541);  // must not start a second worker on the control
    EXPECT_EQ(m_server.uploads.size(), 0u);

    m_env.RunWorker();
    EXPECT_EQ(m_server.uploads.size(), 1u);
    ASSERT_TRUE(m_env.WorkerPending());  // the waiting reading started as the first ended
    Reading().Write(DataDir());
    m_env.RunWorker();
    EXPECT_EQ(m_server.uploads.size(), 2u);
    EXPECT_FALSE(m_dlg.WorkerRunning());
}

TEST_F(DialogTest, AccountFormsHoldANewReadingUntilTheyEndAndReportTheirUpload) {
    PlugAndRead();
    m_server.bindResult = 1001;
    m_view.duringAccountChoice = [&] {
        m_dlg.OnDeviceMessage(kMsgReadQS541);
        EXPECT_FALSE(m_env.WorkerPending()) << "a cycle beside the forms' worker";
        // The forms bind the pedometer and upload for the account.
        m_server.bindResult = 0;
        WideString message;
        EXPECT_EQ(m_control.UploadAfterBinding(message), 0);
        m_control.m_UploadSuccess = 1;
        m_control.m_NewDevice = 0;
    };
    const Events events = Cycle();
    EXPECT_EQ(m_server.uploads.size(), 1u);
    EXPECT_EQ(Only(events, "finished"), Events{"finished uploaded"});
    const auto choice = std::find(events.begin(), events.end(), "account choice");
    ASSERT_NE(choice, events.end());
    EXPECT_EQ(*(choice + 1), "finished uploaded") << "the forms showed their own picture";
    EXPECT_TRUE(m_env.WorkerPending()) << "the reading that waited starts now";
}

TEST_F(DialogTest, CancelledAccountFormsShowTheFailedPictureAndWhyNothingWentUp) {
    PlugAndRead();
    m_server.bindResult = 1001;
    const Events events = Cycle();  // the forms end without binding
    EXPECT_TRUE(m_server.uploads.empty());
    const auto choice = std::find(events.begin(), events.end(), "account choice");
    ASSERT_NE(choice, events.end());
    EXPECT_EQ(*(choice + 1), "anim 204");
    EXPECT_EQ(Only(events, "anim 171"), Events{});
    EXPECT_EQ(Only(events, "status 0").back(),
              "status 0 无当前用户   未上传：计步器未绑定帐号，点“上传”可注册或登录");
    EXPECT_EQ(Only(events, "finished"), Events{"finished"});
}

// The account forms end the cycle with the last message they showed, not with the box that
// opened them (3005, then "from tomorrow").
TEST_F(DialogTest, AccountFormsEndTheCycleWithTheirLastMessage) {
    PlugAndRead();
    m_server.bindResult = 1001;
    m_view.duringAccountChoice = [] {
        NoteFormMessage(MessageUtf8(176));
        NoteFormMessage(MessageUtf8(186));
    };
    Cycle();
    EXPECT_EQ(m_view.lastOutcome, MessageUtf8(186));

    // Forms closed without a word: the box that opened them is the outcome.
    m_view.duringAccountChoice = nullptr;
    PlugAndRead();
    Cycle();
    EXPECT_EQ(m_view.lastOutcome, MessageUtf8(162));
}

TEST_F(DialogTest, AFormOfTheSettingsHoldsAReadingAndAPullOutUntilItCloses) {
    PlugAndRead();
    m_dlg.OnDeviceMessage(kMsgReadQS541);
    m_env.RunWorker();
    ASSERT_EQ(m_server.uploads.size(), 1u);

    // A new reading while the form writes through the control object: no cycle beside it.
    m_dlg.RunForm([&] {
        m_dlg.OnDeviceMessage(kMsgReadQS541);
        EXPECT_FALSE(m_env.WorkerPending()) << "a cycle beside the form";
    });
    EXPECT_TRUE(m_env.WorkerPending()) << "the reading that waited starts when the form closes";
    m_env.RunWorker();
    EXPECT_EQ(m_server.uploads.size(), 2u);

    // Pulled out while the form is open: the control object forgets it after the form.
    m_dlg.RunForm([&] {
        m_env.plugged.clear();
        m_dlg.OnDeviceChange(kDbtDeviceRemoveComplete);
        EXPECT_FALSE(m_control.m_DeviceList.empty()) << "forgotten while the form used it";
    });
    EXPECT_TRUE(m_control.m_DeviceList.empty());
}

// A pull-out and a re-plug while something holds the device events: the held removal forgets
// the old pedometer but not the files the reader wrote for the new one, and the new reading is
// uploaded once the holder has closed. Holders: the settings hub (and the forms it opens), the
// account forms of a new pedometer, and the clock prompt inside a cycle.
TEST_F(DialogTest, AReplugWhileAFormHoldsTheEventsUploadsTheNewReading) {
    // The reader's side of a re-plug: the removal, the arrival, the new files and the answer.
    auto replug = [this] {
        m_env.plugged.clear();
        m_dlg.OnDeviceChange(kDbtDeviceRemoveComplete);
        m_env.plugged = {"COM7"};
        m_dlg.OnDeviceChange(kDbtDeviceArrival);
        Reading reading;
        reading.days = 4;
        reading.Write(DataDir());
        const int starts = m_env.workerStarts;
        m_dlg.OnDeviceMessage(kMsgReadQS541);
        EXPECT_EQ(m_env.workerStarts, starts) << "a cycle beside the form";
    };
    struct Case {
        const char* name;
        std::function<void()> hold;  // opens the holder, runs `replug` in it, closes it
    } cases[] = {
        {"settings hub", [&] { m_dlg.RunForm(replug); }},
        {"account forms",
         [&] {
             m_server.bindResult = 1001;
             m_view.duringAccountChoice = [&] {
                 replug();
                 m_server.bindResult = 0;
             };
             m_dlg.OnDeviceMessage(kMsgReadQS541);
             m_env.RunWorker();
             m_view.duringAccountChoice = nullptr;
         }},
        {"clock prompt",
         [&] {
             m_dlg.OnDeviceMessage(kMsgReadQS541);
             m_view.duringQuestion = replug;
             m_view.answerOk = false;
             m_dlg.OnMessage(kMsgClockFarOff, 0, 0);
             m_view.duringQuestion = nullptr;
             m_env.RunWorker();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server = FakeServer();
        PlugAndRead();
        m_env.posted.clear();
        c.hold();
        EXPECT_EQ(m_env.posted, (std::vector<int>{kMsgPedometerPulledOut, WM_PEDQS530REPEATREAD}));
        ASSERT_TRUE(m_env.WorkerPending()) << "the held reading did not start";
        const size_t uploadsBefore = m_server.uploads.size();
        m_view.events.clear();
        m_env.RunWorker();
        EXPECT_EQ(m_view.events.back(), "finished uploaded");
        EXPECT_TRUE(Only(m_view.events, "box").empty());
        ASSERT_EQ(m_server.uploads.size(), uploadsBefore + 1);
        EXPECT_EQ(m_server.uploads.back().m_DayList.size(), 4u) << "not the new reading's days";
        EXPECT_EQ(g_PortName, "COM7");
    }
}

// A reading held by a form is dropped when its pedometer is pulled out before the form closes:
// the files it named are gone with the pedometer, and no failure is shown for it.
TEST_F(DialogTest, AHeldReadingGoesWithItsPedometer) {
    PlugAndRead();
    m_dlg.RunForm([&] {
        m_dlg.OnDeviceMessage(kMsgReadQS541);
        m_env.plugged.clear();
        m_dlg.OnDeviceChange(kDbtDeviceRemoveComplete);
    });
    EXPECT_FALSE(m_env.WorkerPending());
    EXPECT_TRUE(m_view.Only("box").empty());
    EXPECT_EQ(m_view.events.back(), "anim 159");
}

TEST_F(DialogTest, PullingOutClearsTheReadingsFilesButKeepsTheBindInfo) {
    auto names = [this] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(DataDir()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    for (bool duringCycle : {false, true}) {
        SCOPED_TRACE(duringCycle ? "pulled out during the cycle" : "pulled out after it");
        PlugAndRead();
        m_dlg.OnDeviceMessage(kMsgReadQS541);
        if (!duringCycle) m_env.RunWorker();
        ASSERT_GT(names().size(), 1u);
        m_env.plugged.clear();
        m_dlg.OnDeviceChange(kDbtDeviceRemoveComplete);
        if (duringCycle) {
            EXPECT_GT(names().size(), 1u) << "cleared while the worker still reads them";
            m_env.RunWorker();
        }
        EXPECT_EQ(names(), std::vector<std::string>{"0000AB12CD_QS541_BindInfo.dat"});
    }
}

TEST_F(DialogTest, PulledOutDuringACycleIsForgottenAfterIt) {
    PlugAndRead();
    m_dlg.OnDeviceMessage(kMsgReadQS541);
    m_env.plugged.clear();
    m_dlg.OnDeviceChange(kDbtDeviceRemoveComplete);
    EXPECT_TRUE(g_PortName.empty());
    EXPECT_EQ(m_env.posted, std::vector<int>{kMsgPedometerPulledOut});

    m_env.RunWorker();  // the worker still had the control object's lists
    EXPECT_EQ(m_server.uploads.size(), 1u);
    EXPECT_TRUE(m_control.m_DeviceList.empty());
    EXPECT_TRUE(m_control.m_UserName.empty());
    EXPECT_EQ(m_view.events.back(), "anim 159");
}

// ---------------------------------------------------------------------------------------------
// The clock prompt

TEST_F(DialogTest, ClockPromptNeverOpensTwice) {
    g_PortName = "COM7";
    m_control.m_TimeError = 1;
    long inner = 99;
    m_view.duringQuestion = [&] { inner = m_dlg.OnClockFarOff(); };
    m_view.answerOk = true;
    EXPECT_EQ(m_dlg.OnClockFarOff(), 0);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(m_view.events, (Events{"ask", "time form"}));
    EXPECT_EQ(m_control.m_TimeError, 0);

    m_view.duringQuestion = nullptr;
    m_view.answerOk = false;
    EXPECT_EQ(m_dlg.OnClockFarOff(), -1);
}

TEST_F(DialogTest, ClockPromptWithoutPedometerEndsTheProgram) {
    EXPECT_EQ(m_dlg.OnMessage(kMsgClockFarOff, 0, 0), -1);
    EXPECT_EQ(m_view.events, (Events{"box 163/2", "end 161"}));
}

TEST_F(DialogTest, SecondCopyBringsTheWindowForward) {
    m_dlg.OnMessage(kMsgShowMainWindow, kMsgShowMainWindow, 0);
    EXPECT_EQ(m_view.events, Events{"forward"});
}

// ---------------------------------------------------------------------------------------------
// Tries after an unreachable service

class RetryTest : public DialogTest {
protected:
    RetryTest() : m_pauses("PODRIX_NETWORK_RETRY_SECONDS", "10,30,60,300") {
        m_env.clock = &m_clock;
    }

    // A known pedometer whose reading lies in the data folder, and nothing recorded yet.
    void Plugged() {
        PlugAndRead();
        m_env.posted.clear();
        m_view.events.clear();
    }
    void ReaderUnreachable() {
        m_dlg.OnMessage(kMsgBindFailed, kMsgBindFailed, kBindFailedUnreachable);
    }
    // The retry timer's pause has passed.
    void PauseOf(int seconds) { m_env.AdvanceMs(seconds * 1000LL); }
    std::vector<int> Reads() const {
        std::vector<int> out;
        for (int m : m_env.posted) {
            if (m == WM_PEDQS530REPEATREAD) out.push_back(m);
        }
        return out;
    }

    ScopedEnv m_pauses;
};

// Which failures are tried again and how: only a service that could not be reached. Its
// refusals (any result code) and failures of other kinds would fail the same way again.
TEST_F(RetryTest, OnlyAnUnreachableServiceIsTriedAgain) {
    struct Case {
        const char* name;
        std::function<void(FakeServer&)> script;  // the worker's server; unused for `message`
        long message;                             // the reader's answer
        long lParam;
        RetryStep step;
    } cases[] = {
        {"reader: service not reachable", nullptr, kMsgBindFailed, kBindFailedUnreachable,
         RetryStep::kReadAgain},
        {"reader: lookup or bind check refused", nullptr, kMsgBindFailed, 0, RetryStep::kNone},
        {"reader: device lost", nullptr, kMsgDeviceLost, 0, RetryStep::kNone},
        {"reader: pedometer not read", nullptr, kMsgReadFailed, 0, RetryStep::kNone},
        {"lookup not reachable",
         [](FakeServer& s) { s.serverUrlResult = -1, s.unreachable = true; }, kMsgReadQS541, 0,
         RetryStep::kUploadAgain},
        {"lookup answer unreadable", [](FakeServer& s) { s.serverUrlResult = -1; }, kMsgReadQS541,
         0, RetryStep::kNone},
        {"lookup refused", [](FakeServer& s) { s.serverUrlResult = 0, s.unreachable = true; },
         kMsgReadQS541, 0, RetryStep::kNone},
        {"bind check not reachable", [](FakeServer& s) { s.bindResult = -1, s.unreachable = true; },
         kMsgReadQS541, 0, RetryStep::kUploadAgain},
        {"bind check busy", [](FakeServer& s) { s.bindResult = 9999, s.unreachable = true; },
         kMsgReadQS541, 0, RetryStep::kNone},
        {"bind check: lost", [](FakeServer& s) { s.bindResult = 2006; }, kMsgReadQS541, 0,
         RetryStep::kNone},
        {"upload not reachable",
         [](FakeServer& s) { s.uploadResult = "ERROR", s.unreachable = true; }, kMsgReadQS541, 0,
         RetryStep::kUploadAgain},
        {"upload failed otherwise", [](FakeServer& s) { s.uploadResult = "ERROR"; }, kMsgReadQS541,
         0, RetryStep::kNone},
        {"upload refused", [](FakeServer& s) { s.uploadResult = "9999", s.unreachable = true; },
         kMsgReadQS541, 0, RetryStep::kNone},
        {"uploaded", [](FakeServer&) {}, kMsgReadQS541, 0, RetryStep::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server = FakeServer();
        if (c.script) c.script(m_server);
        Plugged();
        m_dlg.OnMessage(static_cast<int>(c.message), c.message, c.lParam);
        if (m_env.WorkerPending()) m_env.RunWorker();
        EXPECT_EQ(m_dlg.ArmedRetry(), c.step);
        EXPECT_EQ(m_env.RetryArmed(), c.step != RetryStep::kNone);
        if (c.step == RetryStep::kNone) continue;
        // The user sees the network message, and the window works on: the button takes a press.
        EXPECT_EQ(m_view.Only("box"), Events{"box 206/2"});
        EXPECT_EQ(m_view.Only("retry"), Events{"retry 1 in 10"});
        EXPECT_EQ(m_control.m_Ready, 1);

        m_server = FakeServer();
        m_view.events.clear();
        PauseOf(10);
        if (c.step == RetryStep::kReadAgain) {
            EXPECT_EQ(Reads(), std::vector<int>{WM_PEDQS530REPEATREAD});
            EXPECT_FALSE(m_env.WorkerPending());
            m_dlg.OnDeviceMessage(kMsgReadQS541);
        } else {
            EXPECT_TRUE(Reads().empty()) << "the files it has are uploaded, not read again";
        }
        ASSERT_TRUE(m_env.WorkerPending());
        m_env.RunWorker();
        EXPECT_EQ(m_view.events.back(), "finished uploaded");
        EXPECT_EQ(m_server.uploads.size(), 1u);
        EXPECT_FALSE(m_env.RetryArmed());
        EXPECT_EQ(m_view.Only("forward"), Events{}) << "a try does not pull the window forward";
    }
}

// A user who walks away from the network message still gets the tries: they run while box 206
// is on the screen, after the reader's failure and after the cycle's.
TEST_F(RetryTest, TriesRunWhileTheNetworkMessageIsOpen) {
    struct Case {
        const char* name;
        std::function<void()> fail;
    } cases[] = {
        {"reader: service not reachable", [this] { ReaderUnreachable(); }},
        {"upload not reachable",
         [this] {
             m_server.uploadResult = "ERROR";
             m_server.unreachable = true;
             m_dlg.OnDeviceMessage(kMsgReadQS541);
             m_env.RunWorker();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server = FakeServer();
        m_control.m_NetErrorShown = 0;
        Plugged();
        bool tried = false;
        m_view.duringBox = [&](int id) {
            if (id != 206) return;
            m_server = FakeServer();
            PauseOf(10);  // the box stays open
            tried = !Reads().empty() || m_env.WorkerPending();
        };
        c.fail();
        m_view.duringBox = nullptr;
        EXPECT_TRUE(tried) << "no try while the box was open";
        if (!Reads().empty()) m_dlg.OnDeviceMessage(kMsgReadQS541);
        ASSERT_TRUE(m_env.WorkerPending());
        m_env.RunWorker();
        EXPECT_EQ(m_view.events.back(), "finished uploaded");
        EXPECT_EQ(m_server.uploads.size(), 1u);
        EXPECT_EQ(m_view.Only("box"), Events{"box 206/2"});
    }
}

// The pauses grow and the last one repeats; the message is shown once for the whole series,
// and the records go up once when the service answers again.
TEST_F(RetryTest, PausesGrowTheMessageShowsOnceAndTheRecordsGoUpOnce) {
    Plugged();
    ReaderUnreachable();
    for (int pause : {10, 30, 60, 300, 300}) {
        SCOPED_TRACE(pause);
        EXPECT_EQ(m_env.retryTimerMs.back(), pause * 1000);
        m_env.posted.clear();
        PauseOf(pause - 1);
        EXPECT_TRUE(Reads().empty()) << "tried before its pause";
        PauseOf(1);
        EXPECT_EQ(Reads(), std::vector<int>{WM_PEDQS530REPEATREAD});
        EXPECT_EQ(m_control.m_Ready, 0) << "the button answers 209 while the try reads";
        ReaderUnreachable();
    }
    EXPECT_EQ(m_view.Only("box"), Events{"box 206/2"});
    EXPECT_EQ(m_view.Only("retry"), (Events{"retry 1 in 10", "retry 2 in 30", "retry 3 in 60",
                                            "retry 4 in 300", "retry 5 in 300", "retry 6 in 300"}));

    // The reader's server step passes; this program's lookup fails next: the same series goes
    // on over the files, still without a second message.
    PauseOf(300);
    m_server.serverUrlResult = -1;
    m_server.unreachable = true;
    m_dlg.OnDeviceMessage(kMsgReadQS541);
    m_env.RunWorker();
    EXPECT_EQ(m_view.Only("box"), Events{"box 206/2"});
    EXPECT_EQ(m_view.Only("retry").back(), "retry 7 in 300");

    m_server = FakeServer();
    PauseOf(300);
    m_env.RunWorker();
    EXPECT_EQ(m_server.uploads.size(), 1u);
    EXPECT_EQ(m_view.events.back(), "finished uploaded");
    EXPECT_FALSE(m_env.RetryArmed());

    // A later failure starts a new series from the first pause.
    m_server.uploadResult = "ERROR";
    m_server.unreachable = true;
    m_dlg.OnDeviceMessage(kMsgReadQS541);
    m_env.RunWorker();
    EXPECT_EQ(m_view.Only("retry").back(), "retry 1 in 10");
}

TEST_F(RetryTest, AFailedUploadKeepsItsFilesAndSendsNoLogsUntilTheServiceAnswers) {
    Plugged();
    m_server.uploadResult = "ERROR";
    m_server.unreachable = true;
    Cycle();
    EXPECT_EQ(m_server.logUploads, 0);
    EXPECT_FALSE(std::filesystem::is_empty(DataDir()));

    m_server.uploadResult = "0";
    m_server.unreachable = false;
    PauseOf(10);
    m_env.RunWorker();
    ASSERT_EQ(m_server.uploads.size(), 2u);
    EXPECT_EQ(m_server.uploads[1].m_DayList.size(), m_server.uploads[0].m_DayList.size());
    EXPECT_EQ(m_server.uploads[1].m_HourList.size(), m_server.uploads[0].m_HourList.size());
    EXPECT_EQ(m_server.logUploads, 2);
}

TEST_F(RetryTest, PullingOutOrANewReadingEndsTheTries) {
    auto names = [this] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(DataDir()))
            out.push_back(e.path().filename().string());
        return out;
    };
    // Pulled out while a try waits, and while a try's upload runs.
    for (bool duringTry : {false, true}) {
        SCOPED_TRACE(duringTry ? "during a try" : "between tries");
        m_server = FakeServer();
        m_server.bindResult = -1;
        m_server.unreachable = true;
        Plugged();
        Cycle();
        ASSERT_TRUE(m_env.RetryArmed());
        if (duringTry) PauseOf(10);
        m_env.plugged.clear();
        m_dlg.OnDeviceChange(kDbtDeviceRemoveComplete);
        if (duringTry) m_env.RunWorker();
        EXPECT_FALSE(m_env.RetryArmed());
        EXPECT_EQ(m_view.Only("retries stopped"), Events{"retries stopped: pedometer pulled out"});
        PauseOf(600);
        EXPECT_FALSE(m_env.WorkerPending());
        EXPECT_TRUE(Reads().empty());
        for (const std::string& name : names()) {
            EXPECT_NE(name.find("_BindInfo.dat"), std::string::npos) << name << " was kept";
        }
    }

    // The upload button asks for a new reading: the waiting try is dropped.
    Plugged();
    ReaderUnreachable();
    m_dlg.OnBnClickedUploadData();
    EXPECT_EQ(Reads(), std::vector<int>{WM_PEDQS530REPEATREAD});
    EXPECT_FALSE(m_env.RetryArmed());
    EXPECT_EQ(m_view.Only("retries stopped"), Events{"retries stopped: new reading"});
}

TEST_F(RetryTest, OnALaterDayTheReaderReadsAgain) {
    ScopedEnv halfADay("PODRIX_NETWORK_RETRY_SECONDS", "43200");
    Plugged();
    m_server.uploadResult = "ERROR";
    m_server.unreachable = true;
    Cycle();
    PauseOf(43200);  // past midnight: the files of yesterday are not today's reading
    EXPECT_EQ(Reads(), std::vector<int>{WM_PEDQS530REPEATREAD});
    EXPECT_FALSE(m_env.WorkerPending());
}

TEST_F(RetryTest, NoPausesTurnTheTriesOff) {
    for (const char* off : {"0", ""}) {
        ScopedEnv none("PODRIX_NETWORK_RETRY_SECONDS", off);
        Plugged();
        m_control.m_NetErrorShown = 0;
        ReaderUnreachable();
        EXPECT_FALSE(m_env.RetryArmed()) << "'" << off << "'";
        EXPECT_EQ(m_view.Only("box"), Events{"box 206/2"});
    }
}

}  // namespace
}  // namespace podrix
