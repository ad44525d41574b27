// Stand-ins for the server, the pedometer and the desktop, and a writer of one reading's data
// files, shared by the control object's and the main dialog's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "client/control/control_services.h"
#include "client/control/podrix_control.h"
#include "foundation/clock.h"
#include "foundation/model_table.h"
#include "foundation/testing/temp_dir.h"
#include "store/device_files.h"

namespace podrix::testing {

// Tests set the public fields before a call to script the answers, and read the counters and
// copies afterward to check what the control object asked.
class FakeServer : public IControlServer {
public:
    // Scripted answers.
    int serverUrlResult = 1;
    int bindResult = 0;
    std::string userName = "walker";
    std::string lastUploadDate;  // empty: the device holds nothing yet on the server
    // Returned both in record.m_TimeStamp and through the `time` argument.
    std::string serverTime = "20240315120000";
    std::string updateUrl;
    int serverWeight = 0, serverStride = 0, serverGoal = 0;
    // "ERROR" returns before any message or web address is set, "0" also sets m_UserURL to webUrl,
    // and any other text sets only the message.
    std::string uploadResult = "0";
    std::string webUrl = "http://127.0.0.1:8090/web/login?token=abc";
    bool logsAnswer = true;
    // A failed lookup (-1), bind check (-1) or upload ("ERROR") was for want of a network.
    bool unreachable = false;

    // What was asked.
    int proxyLoads = 0;
    int bindChecks = 0;
    std::vector<DeviceRecord> uploads;
    int logUploads = 0;

    void LoadProxySettings() override { ++proxyLoads; }
    int GetServerURL(int) override { return serverUrlResult; }

    // Weight, stride and goal are zeroed before bindResult is checked, so a failed check returns a
    // record with all three at 0. A successful check also sets the fixed package numbers 3 and 40.
    int encodeUserCheck(DeviceRecord& record, std::string& time, int, const std::string&,
                        const std::string&) override {
        ++bindChecks;
        record.m_Weight = record.m_StepWidth = record.m_GoalStepNum = 0;
        if (bindResult != 0) return bindResult;
        record.m_UserName = userName;
        record.m_Weight = serverWeight;
        record.m_StepWidth = serverStride;
        record.m_GoalStepNum = serverGoal;
        record.m_LastUploadDate = lastUploadDate;
        record.m_LastDayID = 3;
        record.m_LastHourID = 40;
        record.m_TimeStamp = serverTime;
        record.m_UpdateUrl = updateUrl;
        time = serverTime;
        return 0;
    }

    std::string UploadData(WideString& message, DeviceRecord& record) override {
        // The record is copied before the answer is chosen, so failed uploads are counted as well.
        uploads.push_back(record);
        if (uploadResult == "ERROR") return uploadResult;
        message = u"数据上传完毕(0005)";
        if (uploadResult == "0") record.m_UserURL = webUrl;
        return uploadResult;
    }

    // These three texts are what the control object shows as the user's weight, goal and steps
    // ("66", "9000").
    std::vector<std::string> LastUploadTexts() override { return {"66", "9000", "4321"}; }
    // Both log uploads share one counter, so a cycle that sends both logs raises it by 2.
    bool OnUploadLOG(const DeviceRecord&) override {
        ++logUploads;
        return logsAnswer;
    }
    bool OnUploadComLOG(const DeviceRecord&) override {
        ++logUploads;
        return logsAnswer;
    }
    bool LastCallUnreachable() override { return unreachable; }
    // The zone the time form uses when comparing; tests that change it set it back to 8.
    int timeZone = 8;
    int TimeZone() override { return timeZone; }
};

// Both calls record the port first; SetInitData keeps the written clock even when `answers` is
// false.
class FakePedometer : public IPedometerAccess {
public:
    // Date, time, weight, stride and goal, in that order.
    PedometerClock clock{"2024/03/15", "11:59:30", 70, 75, 8000};
    bool answers = true;
    std::vector<PedometerClock> writes;
    int lastPort = -1;

    bool GetInitData(int port, PedometerClock& out) override {
        lastPort = port;
        if (!answers) return false;
        out = clock;
        return true;
    }
    bool SetInitData(int port, const PedometerClock& in) override {
        lastPort = port;
        writes.push_back(in);
        return answers;
    }
};

// Records each attempt in `opened` whether or not it succeeds, so fallbacks show up as extra
// entries.
class FakeDesktop : public IDesktop {
public:
    std::string browser = "/usr/bin/firefox";
    bool programOpens = true;
    bool desktopOpens = true;
    std::vector<std::string> opened;  // "program <path> <url>" or "desktop <url>"

    std::string DefaultBrowser() override { return browser; }
    bool OpenWithProgram(const std::string& program, const std::string& url) override {
        opened.push_back("program " + program + " " + url);
        return programOpens;
    }
    bool OpenWithDesktop(const std::string& url) override {
        opened.push_back("desktop " + url);
        return desktopOpens;
    }
};

// 2024-03-15 12:00:00 local time (tests run with TZ=UTC).
inline Clock::TimePoint TestNow() {
    // Correct only under TZ=UTC, which ControlFixture sets before calling this.
    LocalTime t;
    t.year = 2024, t.month = 3, t.day = 15, t.hour = 12;
    return FromLocalTime(t);
}

// The files of one reading as the reader program writes them: `days` days ending on
// 2024-03-15 (one per day, newest last) with hours 0 to 23 of each.
struct Reading {
    int typeCode = 4;
    std::string serial = "0000AB12CD";
    std::string timeStamp = "20240315115930";
    int port = 7;
    int days = 5;
    std::string initDateTime = "2024/03/15 11:59:30";

    ReadingFiles Files(const std::string& dataDir) const {
        return ReadingFiles{dataDir, timeStamp, typeCode, serial};
    }

    void Write(const std::string& dataDir, bool withDayFile = true) const {
        ReadingFiles files = Files(dataDir);
        WriteDeviceConnectInfo(files, port);
        WritePedInitInfo(files, PedInitInfo{72, 65, 10000, initDateTime});
        std::vector<PedDayInfo> dayList;
        std::vector<PedHourInfo> hourList;
        for (int i = 0; i < days; ++i) {
            char date[32];
            // Counts up to the 15th: with days 5, i 0 gives "20240311" and i 4 gives "20240315".
            std::snprintf(date, sizeof date, "202403%02d", (15 - days + 1 + i) % 100);
            PedDayInfo d;
            d.m_Time = date;
            d.m_StepNumber = 1000 * (i + 1);
            d.m_DayPacket = i + 1;
            dayList.push_back(d);
            for (int h = 0; h < 24; ++h) {
                char key[48];
                // The date followed by a two-digit hour, such as "2024031100".
                std::snprintf(key, sizeof key, "%s%02d", date, h);
                PedHourInfo hr;
                hr.m_HourKey = key;
                hr.m_HourValue1 = h * 10;
                // Hour packets run on from 1 across all days: day index 1, hour 0 gives 25.
                hr.m_HourPacket = i * 24 + h + 1;
                hourList.push_back(hr);
            }
        }
        // Leaving out the day file lets tests make the day read fail.
        if (withDayFile) WriteQS510DayInfo(files, dayList);
        WriteQS510HourInfo(files, hourList);
        // The last numbers match what was written: 5 days give 5 and 120.
        PackageInfo package;
        package.m_LastDayID = days;
        package.m_LastHourID = days * 24;
        package.m_LastUploadDate = "2024/03/15";
        WritePackageInfo(files, package);
    }
};

// A control object over the fakes above, in a private data folder, on UTC and a fake clock at
// TestNow(): what the control, dialog and forms tests start from.
class ControlFixture : public ::testing::Test {
protected:
    // Members are built in declaration order, so m_dir exists before XDG_DATA_HOME points at it,
    // and tzset makes the C library re-read TZ once it is set to UTC.
    ControlFixture()
        : m_tz("TZ", "UTC"),
          m_data("XDG_DATA_HOME", m_dir.Path().c_str()),
          m_clock(TestNow()),
          m_scopedClock(m_clock) {
        ::tzset();
        std::filesystem::create_directories(DataDir());
    }
    ~ControlFixture() override { ::tzset(); }

    // The trailing slash lets file names be appended directly.
    std::string DataDir() const { return (m_dir.Path() / "Podrix" / "data").string() + "/"; }

    TempDir m_dir;
    ScopedEnv m_tz;
    ScopedEnv m_data;
    FakeClock m_clock;
    ScopedClock m_scopedClock;
    FakeServer m_server;
    FakePedometer m_pedometer;
    FakeDesktop m_desktop;
    // Declared last, so the fakes whose addresses it holds are built before it and destroyed after
    // it.
    CPodrixControl m_control{&m_server, &m_pedometer, &m_desktop};
};

}  // namespace podrix::testing
