#include "client/control/podrix_control.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "client/control/testing/control_fakes.h"
#include "net/message/podrix_message.h"

namespace podrix {
namespace {

using testing::FakeDesktop;
using testing::FakePedometer;
using testing::FakeServer;
using testing::ReadFile;
using testing::Reading;
using testing::ScopedEnv;
using testing::TempDir;

class ControlTest : public testing::ControlFixture {
protected:
    bool Exists(const std::string& name) const { return std::filesystem::exists(DataDir() + name); }

    WideString m_message;
};

TEST_F(ControlTest, EmptyDataFolderGivesMinusTwoAfterOneRetry) {
    EXPECT_EQ(m_control.active(4, m_message), kActiveNoConnectInfo);
    EXPECT_EQ(m_clock.TotalSleptMs(), 500);
    EXPECT_EQ(m_server.bindChecks, 0);
}

TEST_F(ControlTest, UnknownModelGivesMinusOne) {
    Reading().Write(DataDir());
    EXPECT_EQ(m_control.active(0, m_message), kActiveFailed);
    EXPECT_EQ(m_control.active(7, m_message), kActiveFailed);
    EXPECT_EQ(m_server.bindChecks, 0);
}

TEST_F(ControlTest, BoundDeviceUploadsOnlyRecordsSinceTheLastUpload) {
    Reading reading;
    reading.Write(DataDir());
    m_server.lastUploadDate = "20240313080000";  // the day of the last upload is sent again

    ASSERT_EQ(m_control.active(4, m_message), 0);

    ASSERT_EQ(m_server.uploads.size(), 1u);
    const DeviceRecord& sent = m_server.uploads[0];
    EXPECT_EQ(sent.m_DeviceSerial, reading.serial);
    EXPECT_EQ(sent.m_TypeCode, 4);
    ASSERT_EQ(sent.m_DayList.size(), 3u);
    EXPECT_EQ(sent.m_DayList.front().m_Time, "20240313");
    ASSERT_EQ(sent.m_HourList.size(), 3u * 24);
    EXPECT_EQ(sent.m_HourList.front().m_HourKey, "2024031300");
    // The package file, read last, gives the reader program's last numbers and date.
    EXPECT_EQ(sent.m_LastDayID, 5);
    EXPECT_EQ(sent.m_LastHourID, 120);
    EXPECT_EQ(sent.m_LastUploadDate, "2024/03/15");
    EXPECT_EQ(sent.m_InitInfo.m_Weight, 65);
    EXPECT_EQ(m_server.logUploads, 2);

    EXPECT_EQ(m_control.m_UserName, "walker");
    EXPECT_EQ(m_control.m_UserWeight, "66");
    EXPECT_EQ(m_control.m_UserGoal, "9000");
    EXPECT_EQ(m_control.m_WebURL, m_server.webUrl);
    EXPECT_EQ(m_control.m_LastDeviceSerial, reading.serial);
    EXPECT_EQ(m_control.m_UploadTime, "20240315120000");
    EXPECT_EQ(m_control.m_NewDevice, 0);
    EXPECT_EQ(m_control.m_ServerTime, m_server.serverTime);
    // The device stays in the device list with everything it holds now.
    ASSERT_EQ(m_control.m_DeviceList.size(), 1u);
    EXPECT_EQ(m_control.m_DeviceList[0].m_DayList.size(), 5u);
    EXPECT_TRUE(m_control.m_ConnectList.empty());

    // Written again after the upload, with the numbers of what was uploaded. Server weight 0:
    // the init-info weight.
    EXPECT_EQ(ReadFile(DataDir() + "0000AB12CD_QS541_BindInfo.dat"),
              "0000AB12CD,walker,5,120,2024/03/15,65,72,10000,2024/03/15 12:00:00");
}

TEST_F(ControlTest, BindCheckResultsEndTheRunBeforeAnyUpload) {
    struct Case {
        int bind;
        int expected;
    } cases[] = {
        {-1, kActiveBindFailed},
        {-2, kActiveBindFailed},
        {2006, kActiveDeviceLost},
        // A busy server is not a device bound to nobody.
        {9999, kActiveBindFailed},
    };
    Reading().Write(DataDir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind);
        m_server.bindResult = c.bind;
        EXPECT_EQ(m_control.active(4, m_message), c.expected);
        EXPECT_TRUE(m_server.uploads.empty());
        EXPECT_FALSE(Exists("0000AB12CD_QS541_BindInfo.dat"));
        EXPECT_EQ(m_control.m_NewDevice, 0);
    }
}

TEST_F(ControlTest, DeviceBoundToNobodyIsLoadedButNotUploaded) {
    Reading reading;
    reading.Write(DataDir());
    m_server.bindResult = 1001;

    EXPECT_EQ(m_control.active(4, m_message), kActiveNewDevice);

    EXPECT_EQ(m_control.m_NewDevice, 1);
    EXPECT_TRUE(m_server.uploads.empty());
    EXPECT_EQ(m_server.logUploads, 0);
    ASSERT_EQ(m_control.m_DeviceList.size(), 1u);
    const DeviceRecord& r = m_control.m_DeviceList[0];
    EXPECT_EQ(r.m_DeviceSerial, reading.serial);
    EXPECT_EQ(r.m_TypeCode, 4);
    EXPECT_EQ(r.m_DayList.size(), 5u);
    EXPECT_EQ(r.m_HourList.size(), 5u * 24);
    EXPECT_EQ(r.m_InitInfo.m_Stride, 72);

    // Once registered (or bound), the forms' bind check still finds the device.
    ASSERT_EQ(m_control.m_ConnectList.size(), 1u);
    m_server.bindResult = 0;
    EXPECT_EQ(m_control.CheckUserBind(), 0);
    ASSERT_EQ(m_control.m_DeviceList.size(), 1u);
    EXPECT_EQ(m_control.m_DeviceList[0].m_DeviceSerial, reading.serial);
}

TEST_F(ControlTest, UploadResultTextsBecomeResultCodes) {
    struct Case {
        const char* text;
        int expected;
        bool bindTomorrow;
        bool nothingNew;
    } cases[] = {
        {"0", 0, false, false},
        {"3003", 3003, true, false},
        {"9999", 9999, false, false},
        // The request could not be made, or no answer: never a success.
        {"ERROR", kActiveFailed, false, false},
        // Nothing the service lacks: a success without a request, and no page of its own.
        {kUploadNothingNew, 0, false, true},
    };
    Reading().Write(DataDir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m_control.m_BindTomorrow = 0;
        m_server.uploadResult = c.text;
        EXPECT_EQ(m_control.active(4, m_message), c.expected);
        EXPECT_EQ(m_control.m_BindTomorrow != 0, c.bindTomorrow);
        EXPECT_EQ(m_control.m_NothingNew != 0, c.nothingNew);
        EXPECT_EQ(m_control.m_WebURL.empty(), c.expected != 0 || c.nothingNew);
        if (c.expected == 0) {
            EXPECT_EQ(m_control.m_UserName, "walker");
        }
    }
}

TEST_F(ControlTest, MissingDayFileEndsTheRunWithoutUpload) {
    Reading().Write(DataDir(), /*withDayFile=*/false);
    EXPECT_EQ(m_control.active(4, m_message), kActiveFailed);
    EXPECT_TRUE(m_server.uploads.empty());
}

TEST_F(ControlTest, UpdateUrlAsksForTheUpdater) {
    Reading().Write(DataDir());
    m_server.updateUrl = "http://127.0.0.1:8090/update";
    EXPECT_EQ(m_control.active(4, m_message), 0);
    EXPECT_EQ(m_control.m_NeedUpdate, 1);
}

TEST_F(ControlTest, FailedLogUploadLeavesAMarker) {
    Reading().Write(DataDir());
    m_server.logsAnswer = false;
    EXPECT_EQ(m_control.active(4, m_message), 0);
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "Podrix" / kLogUploadFailedMarker));
}

TEST_F(ControlTest, ClockFarOffOnlyForTheOlderModels) {
    Reading reading;
    reading.typeCode = 2;
    reading.initDateTime = "2024/03/14 10:59:59";  // 25 hours and 1 second behind
    reading.Write(DataDir());
    EXPECT_EQ(m_control.active(2, m_message), 0);
    EXPECT_EQ(m_control.m_TimeError, 1);

    EXPECT_TRUE(CPodrixControl::IsClockFarOff("2024/03/14 11:00:00", "20240315120000"));
    EXPECT_FALSE(CPodrixControl::IsClockFarOff("2024/03/14 11:00:01", "20240315120000"));
    EXPECT_TRUE(CPodrixControl::IsClockFarOff("2024/03/16 13:00:00", "20240315120000"));
    EXPECT_FALSE(CPodrixControl::IsClockFarOff("garbage", "20240315120000"));
}

TEST_F(ControlTest, FindInputFileTakesTheModelOfTheConnectFile) {
    int type = 0;
    EXPECT_FALSE(m_control.FindInputFile(type));
    Reading reading;
    reading.typeCode = 5;
    reading.Write(DataDir());
    EXPECT_TRUE(m_control.FindInputFile(type));
    EXPECT_EQ(type, 5);
}

// ---------------------------------------------------------------------------------------------
// AutoModifyTime

class AutoModifyTimeTest : public ControlTest {
protected:
    // A QS541 reading whose bind check ran at TestNow() with the server at `serverTime`.
    void Prepare(const std::string& deviceTime, const std::string& serverTime) {
        Reading().Write(DataDir());
        m_server.serverTime = serverTime;
        ASSERT_EQ(m_control.active(4, m_message), 0);
        m_pedometer.clock.time = deviceTime;
        m_control.SetMainWindowSender([this](int message) { m_sent.push_back(message); });
    }
    std::vector<int> m_sent;
};

TEST_F(AutoModifyTimeTest, SpansAroundTheLimits) {
    struct Case {
        const char* device;
        const char* server;
        const char* expectedTime;  // nullptr: nothing written
        bool asksUser;
    } cases[] = {
        {"11:30:00", "20240315113014", nullptr, false},     // 14 s: close enough
        {"11:30:00", "20240315112946", nullptr, false},     // -14 s
        {"11:30:00", "20240315113015", "11:30:15", false},  // 15 s within the hour
        {"11:30:00", "20240315112945", "11:29:45", false},
        {"11:30:00", "20240315120000", nullptr, true},      // 1800 s: the user decides
        {"11:30:00", "20240315105959", nullptr, true},      // -1801 s
        {"10:59:30", "20240315110010", "10:59:01", false},  // would cross into the next hour
        {"11:00:20", "20240315105940", "11:01:01", false},  // would cross into the last hour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " vs " + c.server);
        m_pedometer.writes.clear();
        m_sent.clear();
        Prepare(c.device, c.server);
        m_control.AutoModifyTime("7");
        EXPECT_EQ(m_pedometer.lastPort, 7);
        if (c.expectedTime == nullptr) {
            EXPECT_TRUE(m_pedometer.writes.empty());
        } else {
            ASSERT_EQ(m_pedometer.writes.size(), 1u);
            EXPECT_EQ(m_pedometer.writes[0].time, c.expectedTime);
        }
        EXPECT_EQ(m_sent, c.asksUser ? std::vector<int>{1025} : std::vector<int>{});
    }
}

// After a calibration to another zone than the service's, the pedometer is compared with the
// server's time read in that zone: a right clock is left alone (no question that would move it
// back), a slightly wrong one is set in its own zone. A zone that is none of the time form's
// leaves the service's zone.
TEST_F(AutoModifyTimeTest, ComparesInThePedometersZone) {
    struct Case {
        int zone;
        const char* device;
        const char* expectedDate;  // nullptr: nothing written
        const char* expectedTime;
        bool asksUser;
    } cases[] = {
        {-5, "22:30:00", nullptr, nullptr, false},          // the server's 11:30 at -5
        {-5, "22:29:00", "2024/03/14", "22:30:00", false},  // a minute slow, set at -5
        {9, "12:30:00", nullptr, nullptr, false},           // Tokyo
        {0, "22:30:00", nullptr, nullptr, true},            // no zone chosen: the service's
        {8, "22:30:00", nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.zone) + " " + c.device);
        m_pedometer.writes.clear();
        m_sent.clear();
        Prepare(c.device, "20240315113000");
        m_pedometer.clock.date = c.zone == 9 ? "2024/03/15" : "2024/03/14";
        m_server.timeZone = c.zone;
        m_control.AutoModifyTime("7");
        if (c.expectedTime == nullptr) {
            EXPECT_TRUE(m_pedometer.writes.empty());
        } else {
            ASSERT_EQ(m_pedometer.writes.size(), 1u);
            EXPECT_EQ(m_pedometer.writes[0].date, c.expectedDate);
            EXPECT_EQ(m_pedometer.writes[0].time, c.expectedTime);
        }
        EXPECT_EQ(m_sent, c.asksUser ? std::vector<int>{1025} : std::vector<int>{});
    }
    m_server.timeZone = 8;
}

TEST_F(AutoModifyTimeTest, WritesTheUploadedSettingsAndTheDeviceStride) {
    Prepare("11:59:30", "20240315115950");
    m_control.AutoModifyTime("7");
    ASSERT_EQ(m_pedometer.writes.size(), 1u);
    const PedometerClock& w = m_pedometer.writes[0];
    EXPECT_EQ(w.date, "2024/03/15");
    EXPECT_EQ(w.time, "11:59:50");
    EXPECT_EQ(w.weight, 66);  // the last upload's weight and goal
    EXPECT_EQ(w.goal, 9000);
    EXPECT_EQ(w.stride, 75);  // the device's own
}

TEST_F(AutoModifyTimeTest, CrossingWritesTheDateWithoutLeadingZeros) {
    Prepare("09:59:50", "20240315100010");
    m_control.AutoModifyTime("7");
    ASSERT_EQ(m_pedometer.writes.size(), 1u);
    EXPECT_EQ(m_pedometer.writes[0].date, "2024/3/15");
    EXPECT_EQ(m_pedometer.writes[0].time, "9:59:01");
}

TEST_F(AutoModifyTimeTest, ComparesWithTheServerTimeOfNowNotOfTheBindCheck) {
    Prepare("11:59:00", "20240315115920");
    // The upload took 20 seconds after the bind check: the server is at 11:59:40 now.
    m_clock.Advance(std::chrono::seconds(20));
    m_control.AutoModifyTime("7");
    ASSERT_EQ(m_pedometer.writes.size(), 1u);
    EXPECT_EQ(m_pedometer.writes[0].time, "11:59:40");
}

TEST_F(AutoModifyTimeTest, WithoutUploadTheDeviceKeepsItsWeightAndGoal) {
    Reading().Write(DataDir());
    m_server.serverTime = "20240315115950";
    m_server.uploadResult = "3003";
    EXPECT_EQ(m_control.active(4, m_message), 3003);
    m_control.AutoModifyTime("7");
    ASSERT_EQ(m_pedometer.writes.size(), 1u);
    EXPECT_EQ(m_pedometer.writes[0].weight, 70);
    EXPECT_EQ(m_pedometer.writes[0].goal, 8000);
}

TEST_F(AutoModifyTimeTest, DoesNothingForOtherModelsOrWithoutServerTime) {
    m_control.AutoModifyTime("7");  // no bind check yet
    EXPECT_EQ(m_pedometer.lastPort, -1);

    Reading reading;
    reading.typeCode = 1;
    reading.Write(DataDir());
    m_server.serverTime = "20240315113000";
    ASSERT_EQ(m_control.active(1, m_message), 0);
    m_control.AutoModifyTime("7");
    EXPECT_TRUE(m_pedometer.writes.empty());
}

TEST_F(AutoModifyTimeTest, AFailedBindCheckLeavesNoServerTimeBehind) {
    // A good cycle with the pedometer 60 s behind, then a cycle whose bind check fails: the
    // first cycle's server time must neither move the clock nor ask the user.
    for (int failure : {-1, 1001, 9999}) {
        SCOPED_TRACE(failure);
        Prepare("11:59:00", "20240315120000");
        m_server.bindResult = failure;
        EXPECT_NE(m_control.active(4, m_message), 0);
        m_control.AutoModifyTime("7");
        EXPECT_TRUE(m_pedometer.writes.empty());
        EXPECT_TRUE(m_sent.empty());
        m_server.bindResult = 0;
    }
}

TEST_F(AutoModifyTimeTest, DeviceThatDoesNotAnswerIsLeftAlone) {
    Prepare("11:30:00", "20240315113100");
    m_pedometer.answers = false;
    m_control.AutoModifyTime("7");
    EXPECT_TRUE(m_pedometer.writes.empty());
    m_pedometer.answers = true;
    m_control.AutoModifyTime("x7");
    EXPECT_TRUE(m_pedometer.writes.empty());
}

// ---------------------------------------------------------------------------------------------
// Web pages

TEST_F(ControlTest, OpensOnlyWebAddresses) {
    struct Case {
        bool useDefault;
        const char* url;
        std::vector<std::string> opened;
    } cases[] = {
        {true, "https://example.org/a?t=1", {"program /usr/bin/firefox https://example.org/a?t=1"}},
        {true, "", {"program /usr/bin/firefox http://127.0.0.1:8090/"}},
        {false, "http://example.org/", {"desktop http://example.org/"}},
        {false, "", {"desktop http://127.0.0.1:8090/"}},
        {true, "file:///etc/passwd", {}},
        {true, "javascript:alert(1)", {}},
        {true, "http://exa mple.org/", {}},
        {false, "--help", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        m_desktop.opened.clear();
        m_control.OpenWebPage(c.useDefault, c.url);
        EXPECT_EQ(m_desktop.opened, c.opened);
    }
}

TEST_F(ControlTest, FallsBackToTheDesktopWhenTheBrowserFails) {
    m_desktop.programOpens = false;
    m_control.OpenWebPage(true, "http://example.org/");
    EXPECT_EQ(m_desktop.opened,
              (std::vector<std::string>{"program /usr/bin/firefox http://example.org/",
                                        "program /usr/bin/firefox http://example.org/",
                                        "desktop http://example.org/"}));
    m_desktop.opened.clear();
    m_desktop.browser.clear();
    m_control.OpenWebPage(true, "http://example.org/");
    EXPECT_EQ(m_desktop.opened, std::vector<std::string>{"desktop http://example.org/"});
}

}  // namespace
}  // namespace podrix
