// The reading sequences of CPodrixCOMData against a scripted pedometer and the fake service:
// the files each outcome leaves in the data folder, byte for byte, and the flags the dialog
// turns into the result message.
#include "reader/com_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "reader/tests/reader_fixture.h"

namespace podrix::reader::testing {
namespace {

using Files = std::vector<std::string>;

Files Sorted(Files files) {
    std::sort(files.begin(), files.end());
    return files;
}

const std::string kDayFile = "0412345678_QS541_DataDayInfo_20130718120000.dat";
const std::string kHourFile = "0412345678_QS541_DataHourInfo_20130718120000.dat";
const std::string kInitFile = "0412345678_QS541_InitInfo_20130718120000.dat";
const std::string kPackageFile = "0412345678_QS541_PackageInfo_20130718120000.dat";
const std::string kConnectFile = "QS541_In_20130718.dat";
const std::string kTempFile = "podrixComTempInitInfo.dat";
const std::string kBindFile = "0412345678_QS541_BindInfo.dat";

const char kAllDays[] =
    "20130714,8000,5600,80,12.500000,1.250000,0.500000,1\r\n"
    "20130715,8001,5600,80,12.500000,1.250000,0.500000,2\r\n"
    "20130716,8002,5601,80,12.500000,1.250000,0.500000,3\r\n"
    "20130717,8003,5602,80,12.500000,1.250000,0.500000,4\r\n"
    "20130718,8004,5602,80,12.500000,1.250000,0.500000,5\r\n";
const char kAllHours[] =
    "2013071807,500,250,10,20,100\r\n"
    "2013071808,501,250,10,20,101\r\n"
    "2013071809,502,251,10,20,102\r\n"
    "2013071810,503,251,10,20,103\r\n"
    "2013071811,504,252,10,20,104\r\n";

class ComDataTest : public ReaderTest {
protected:
    ComDataTest() {
        // A bind-info file of the main program survives every clearing.
        WriteFile(DataDir() + kBindFile, "0412345678,walker");
        WriteFile(DataDir() + "stale_QS541_DataDayInfo_20130101000000.dat", "old");
    }
    std::unique_ptr<CPodrixCOMData> MakeData() {
        auto data = std::make_unique<CPodrixCOMData>(DataOptions());
        data->SetPortText("COM5");
        data->SetReadOK(true);
        return data;
    }
};

TEST_F(ComDataTest, FullReadingWritesTheWholeSetByteForByte) {
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_TRUE(data->ReadOK());
    EXPECT_TRUE(data->ThreadDone());
    EXPECT_FALSE(data->BindFailed());
    EXPECT_FALSE(data->DeviceLost());
    EXPECT_EQ(data->ModelType(), 4);
    EXPECT_EQ(DataFiles(), Sorted({kDayFile, kHourFile, kInitFile, kPackageFile, kBindFile,
                                   kConnectFile, kTempFile}));
    EXPECT_EQ(Data(kConnectFile), "QS541,0412345678,5,20130718120000\r\n");
    EXPECT_EQ(Data(kInitFile), "70,60,10000,2013/07/18 11:59:00\r\n");
    EXPECT_EQ(Data(kTempFile), "70,10000,60,0412345678\r\n");
    // The server's last day (3, the 16th, its last upload's day) is on the device: only the
    // days after it are read and written. Its last hour (101) is dated the 18th, after the last
    // upload: not what the server holds, so the hours are read whole.
    const std::string allDays = kAllDays;
    EXPECT_EQ(Data(kDayFile), allDays.substr(allDays.find("20130717")));
    EXPECT_EQ(Data(kHourFile), kAllHours);
    EXPECT_EQ(Data(kPackageFile), "5,104,2013/07/18\r\n");
    EXPECT_EQ(m_device->Count("GetDataNew(1,3)"), 1);
    EXPECT_EQ(m_device->Count("GetDataNew(1,-1)"), 0);
    EXPECT_EQ(m_device->Count("GetDataNew(0,101)"), 1);
    EXPECT_EQ(m_device->Count("GetDataNew(0,-1)"), 1);
    EXPECT_EQ(m_device->Count("SetInitData"), 0);  // the server holds the device's values
    EXPECT_EQ(m_device->d1, 1);                    // QS541: D1 made 1
    EXPECT_EQ(m_clock.TotalSleptMs(), 0);
    EXPECT_TRUE(Logged("BindCheckResult Result is [0]"));
    EXPECT_TRUE(Logged("保修时间：[2015/07/18]."));
}

TEST_F(ComDataTest, TheBindCheckSendsBothSerialsAndIsKeyedByTheOlderOne) {
    auto data = MakeData();
    data->MyThreadProc();

    auto queries = m_service.Requests("BindingQuery");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].keySerial, "000000000000000412345678");
    EXPECT_EQ(queries[0].Element(u"commond"), "BindingQuery");
    EXPECT_EQ(queries[0].Element(u"SequenceID"), kT);
    EXPECT_EQ(queries[0].Element(u"DeviceSerial"), "412345678");
    EXPECT_EQ(queries[0].Element(u"DeviceSerialNew"), "0412345678");
    EXPECT_EQ(queries[0].Element(u"DeviceType"), "QS541");
    EXPECT_EQ(queries[0].Element(u"TimeZone"), "8");
}

TEST_F(ComDataTest, ARangeTheServerConfirmsIsReadOnce) {
    // Last upload on the 16th, last day 1 (the 14th): the device holds it, so only the days
    // after it are read.
    BindAnswerConfig answer;
    answer.lastUploadDate = "20130716093000";
    answer.initDate = "20130715080000";
    answer.lastDayID = 1;
    AnswerBindCheck(m_service, answer);
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_TRUE(data->ReadOK());
    EXPECT_EQ(m_device->Count("GetDataNew(1,"), 1);
    const std::string allDays = kAllDays;
    EXPECT_EQ(Data(kDayFile), allDays.substr(allDays.find("\r\n") + 2));  // days 2 to 5
}

// The lines of a day or hour file whose record number (the last field) is `first` or more;
// none for 0.
std::string LinesFrom(const std::string& file, int first) {
    std::string out;
    for (std::size_t at = 0; first > 0 && at < file.size();) {
        const std::size_t end = file.find("\r\n", at) + 2;
        const std::string line = file.substr(at, end - at);
        if (std::stoi(line.substr(line.rfind(',') + 1)) >= first) out += line;
        at = end;
    }
    return out;
}

// A read after the server's last record is widened to every record only when the device holds
// something unexpected; a read that asked for everything is never repeated. The device holds
// days 1-5 (14th to 18th) and hours 100-104 (18th, 07:00 to 11:00).
TEST_F(ComDataTest, NarrowReadIsWidenedOnlyWhenTheDeviceHoldsSomethingUnexpected) {
    struct Case {
        const char* what;
        int lastDay, lastHour;
        const char* lastUploadDate;
        bool initDate;     // the bind check names one
        int firstDayHeld;  // the device's oldest day (the ring dropped the ones before)
        Files dayCalls, hourCalls;
        int firstDayWritten, firstHourWritten;  // 0: the file stays empty
    } cases[] = {
        {"new records after the last upload",
         4,
         102,
         "20130718090000",
         true,
         1,
         {"GetDataNew(1,4)"},
         {"GetDataNew(0,102)"},
         5,
         103},
        {"nothing new",
         5,
         104,
         "20130718110000",
         true,
         1,
         {"GetDataNew(1,5)"},
         {"GetDataNew(0,104)"},
         0,
         0},
        {"reset: numbers beyond the device's",
         40,
         400,
         "20130718110000",
         true,
         1,
         {"GetDataNew(1,40)", "GetDataNew(1,-1)"},
         {"GetDataNew(0,400)", "GetDataNew(0,-1)"},
         1,
         100},
        {"another device: its day 4 after the last upload",
         4,
         102,
         "20130712090000",
         true,
         1,
         {"GetDataNew(1,4)", "GetDataNew(1,-1)"},
         {"GetDataNew(0,102)", "GetDataNew(0,-1)"},
         1,
         100},
        {"gap: day 1 fell out of the ring",
         1,
         102,
         "20130718090000",
         true,
         2,
         {"GetDataNew(1,1)", "GetDataNew(1,-1)"},
         {"GetDataNew(0,102)"},
         2,
         103},
        {"no init date from the server",
         4,
         102,
         "20130718090000",
         false,
         1,
         {"GetDataNew(1,4)", "GetDataNew(1,-1)"},
         {"GetDataNew(0,102)", "GetDataNew(0,-1)"},
         1,
         100},
        {"no numbers known: one read of everything",
         -1,
         -1,
         "20130716093000",
         true,
         1,
         {"GetDataNew(1,-1)"},
         {"GetDataNew(0,-1)"},
         1,
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BindAnswerConfig answer;
        answer.lastDayID = c.lastDay;
        answer.lastHourID = c.lastHour;
        answer.lastUploadDate = c.lastUploadDate;
        if (!c.initDate) answer.initDate.reset();
        AnswerBindCheck(m_service, answer);
        m_device->calls.clear();
        m_device->days.erase(m_device->days.begin(), m_device->days.begin() + c.firstDayHeld - 1);
        auto data = MakeData();
        data->MyThreadProc();

        ASSERT_TRUE(data->ReadOK());
        Files dayCalls, hourCalls;
        for (const std::string& call : m_device->calls) {
            if (call.rfind("GetDataNew(1", 0) == 0) dayCalls.push_back(call);
            if (call.rfind("GetDataNew(0", 0) == 0) hourCalls.push_back(call);
        }
        EXPECT_EQ(dayCalls, c.dayCalls);
        EXPECT_EQ(hourCalls, c.hourCalls);
        EXPECT_EQ(Data(kDayFile), LinesFrom(kAllDays, c.firstDayWritten));
        EXPECT_EQ(Data(kHourFile), LinesFrom(kAllHours, c.firstHourWritten));
        // Whatever was read, the package file names the device's newest records.
        EXPECT_EQ(Data(kPackageFile), "5,104,2013/07/18\r\n");
        m_device->days.clear();
        const char* dates[] = {"20130714", "20130715", "20130716", "20130717", "20130718"};
        for (int i = 0; i < 5; ++i) m_device->days.push_back(Day(dates[i], i + 1, 8000 + i));
    }
}

TEST_F(ComDataTest, FailedBindCheckLeavesOnlyTheInitFiles) {
    BindAnswerConfig answer;
    answer.httpError = true;
    AnswerBindCheck(m_service, answer);
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_TRUE(data->BindFailed());
    EXPECT_TRUE(data->ReadOK());  // the outcome is told by the bind-failed flag
    EXPECT_FALSE(data->ThreadDone());
    EXPECT_EQ(DataFiles(), Sorted({kInitFile, kBindFile, kTempFile}));
    EXPECT_EQ(m_device->Count("GetDataNew"), 0);
    EXPECT_TRUE(Logged("bindCheck Soap FAIL"));
}

// The service refused the request (here it could not decrypt it: another cipher IV): a failed
// bind check, never a pedometer that belongs to nobody.
TEST_F(ComDataTest, RefusedBindCheckIsABindFailure) {
    BindAnswerConfig answer;
    answer.resultCode = 9001;
    AnswerBindCheck(m_service, answer);
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_TRUE(data->BindFailed());
    EXPECT_FALSE(data->ServerUnreachable());
    EXPECT_EQ(DataFiles(), Sorted({kInitFile, kBindFile, kTempFile}));
    EXPECT_EQ(m_device->Count("GetDataNew"), 0);
}

TEST_F(ComDataTest, MalformedServerTimeStampFailsTheBindCheck) {
    BindAnswerConfig answer;
    answer.timeStamp = "2013-07-18 12:00";
    AnswerBindCheck(m_service, answer);
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_TRUE(data->BindFailed());
    EXPECT_EQ(DataFiles(), Sorted({kInitFile, kBindFile, kTempFile}));
    EXPECT_TRUE(Logged("服务器间错误：[2013-07-18 12:00]"));
}

TEST_F(ComDataTest, ServerAddressIsAskedThreeTimesThenTheReadingCountsAsBindFailure) {
    FailLookups(m_service, 3);
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_EQ(m_service.Count("ServerURL"), 3u);
    EXPECT_TRUE(m_service.Requests("BindingQuery").empty());
    EXPECT_TRUE(data->BindFailed());
    EXPECT_EQ(DataFiles(), Sorted({kInitFile, kBindFile, kTempFile}));
    EXPECT_EQ(LogCount("GetServerURL is Failed"), 1);
}

TEST_F(ComDataTest, ServerAddressOnTheThirdAttemptIsEnough) {
    FailLookups(m_service, 2);
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_EQ(m_service.Count("ServerURL"), 3u);
    EXPECT_TRUE(data->ReadOK());
    EXPECT_FALSE(data->BindFailed());
    EXPECT_EQ(data->Server().DataEndpoint(), m_service.DataUrl());
}

// A service that accepts and never answers holds a reading for about one SOAP_TIMEOUT (60 s
// here) in all: each call gets what the calls before it left. Each request costs `costMs` of
// the fake clock.
TEST_F(ComDataTest, TheServerStepTakesAboutOneTimeOutInAll) {
    struct Case {
        const char* name;
        int costMs;
        int busyLookups;
        size_t lookups;
        size_t bindChecks;
        bool bindFailed;
        bool unreachable;  // the step ran out of time (busy answers are the service's own)
    } cases[] = {
        {"quick answers", 10, 0, 1, 1, false, false},
        {"busy lookups of 35 s each: the third has no time left", 35000, 3, 2, 0, true, false},
        {"a lookup of 61 s leaves nothing for the bind check", 61000, 0, 1, 0, true, true},
        {"a lookup of 40 s leaves 20 s for the bind check", 40000, 0, 1, 1, false, false},
    };
    for (const Case& c : cases) {
        StandInService service;
        AnswerBindCheck(service);
        if (c.busyLookups > 0) FailLookups(service, c.busyLookups);
        FakeClock& clock = m_clock;
        service.SetDuringRequest(
            [&clock, cost = c.costMs] { clock.Advance(std::chrono::milliseconds(cost)); });
        CPodrixCOMData::Options options = DataOptions();
        options.server.lookupUrl = service.LookupUrl();
        CPodrixCOMData data(options);
        data.SetPortText("COM5");
        data.SetReadOK(true);
        data.MyThreadProc();
        EXPECT_EQ(service.Count("ServerURL"), c.lookups) << c.name;
        EXPECT_EQ(service.Count("BindingQuery"), c.bindChecks) << c.name;
        EXPECT_EQ(data.BindFailed(), c.bindFailed) << c.name;
        EXPECT_EQ(data.ServerUnreachable(), c.unreachable) << c.name;
    }
}

// The pedometer is swapped on the same port while the reading waits for the service: the
// reading ends before it writes the first one's settings into the second or files the second
// one's records under the first one's serial.
TEST_F(ComDataTest, APedometerSwappedDuringTheServerStepGetsNeitherSettingsNorFiles) {
    m_device->init = InitInfo("2013/07/18", "11:59:00", 60, 70, 8000);  // the service says 10000
    std::atomic<bool> waited{false};
    m_service.SetDuringRequest([&waited] { waited = true; });
    // A plain pointer: the state holds this call, which must not hold the state in turn.
    auto* state = m_device.get();
    m_device->fail = [&waited, state](const std::string&, int) {
        if (waited) {  // on the reading's thread, before the call answers
            state->serial = "0499999999";
            state->olderSerial = "499999999";
        }
        return true;
    };
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_FALSE(data->ReadOK());
    EXPECT_TRUE(data->ThreadDone());
    EXPECT_TRUE(m_device->written.empty()) << "settings written into the other pedometer";
    EXPECT_EQ(m_device->Count("GetDataNew"), 0);
    EXPECT_EQ(DataFiles(), Files{kBindFile});
    EXPECT_TRUE(Logged("answers instead of"));
}

TEST_F(ComDataTest, LostDeviceWritesNoDayHourOrPackageFile) {
    BindAnswerConfig answer;
    answer.resultCode = 2006;
    AnswerBindCheck(m_service, answer);
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_TRUE(data->DeviceLost());
    EXPECT_FALSE(data->BindFailed());
    EXPECT_TRUE(data->ThreadDone());
    EXPECT_EQ(DataFiles(), Sorted({kInitFile, kBindFile, kTempFile}));
}

TEST_F(ComDataTest, UnboundDeviceKeepsTheRangeOfTheDevice) {
    BindAnswerConfig answer;
    answer.resultCode = 1001;
    AnswerBindCheck(m_service, answer);
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_TRUE(data->KeepRange());
    EXPECT_TRUE(data->ReadOK());
    EXPECT_FALSE(data->BindFailed());
    // No upload known ("19000101") fails the range check, yet the read is not repeated.
    EXPECT_EQ(m_device->Count("GetDataNew(1,-1)"), 1);
    EXPECT_EQ(m_device->Count("GetDataNew(0,-1)"), 1);
    EXPECT_EQ(Data(kDayFile), kAllDays);
    EXPECT_EQ(Data(kPackageFile), "5,104,2013/07/18\r\n");
}

TEST_F(ComDataTest, ServerSettingsAreWrittenToThePedometerAndTheFiles) {
    m_device->init = InitInfo("2013/07/18", "11:59:00", 60, 70, 8000);
    BindAnswerConfig answer;
    answer.weight = 0;  // the server knows no weight: the device keeps its own
    answer.stride = 70;
    answer.goal = 10000;
    AnswerBindCheck(m_service, answer);
    auto data = MakeData();
    data->MyThreadProc();

    ASSERT_EQ(m_device->written.size(), 1u);
    const CommHosuInitInfo& written = m_device->written[0];
    EXPECT_EQ(written.m_weight, 60);
    EXPECT_EQ(written.m_stride, 70);
    EXPECT_EQ(written.m_goal, 10000);
    EXPECT_STREQ(written.m_date, "");  // the clock is left alone
    EXPECT_STREQ(written.m_time, "");
    EXPECT_EQ(Data(kInitFile), "70,60,10000,2013/07/18 11:59:00\r\n");
    EXPECT_EQ(Data(kTempFile), "70,10000,60,0412345678\r\n");
    EXPECT_EQ(m_clock.TotalSleptMs(), 100 + 1000);
    EXPECT_TRUE(data->ReadOK());
}

TEST_F(ComDataTest, SettingsWriteIsTriedFourTimes) {
    m_device->init = InitInfo("2013/07/18", "11:59:00", 60, 70, 8000);
    m_device->fail = [](const std::string& call, int) { return call != "SetInitData"; };
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_EQ(m_device->Count("SetInitData"), 4);
    EXPECT_EQ(m_clock.TotalSleptMs(), 4 * 100);
    EXPECT_TRUE(Logged("计步器设置信息失败"));
    // The reading goes on with the device's own values.
    EXPECT_TRUE(data->ReadOK());
    EXPECT_EQ(Data(kInitFile), "70,60,8000,2013/07/18 11:59:00\r\n");
}

TEST_F(ComDataTest, HourReadFailingThreeTimesEndsTheReading) {
    m_device->fail = [](const std::string& call, int) {
        return call.rfind("GetDataNew(0", 0) != 0;
    };
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_FALSE(data->ReadOK());
    EXPECT_EQ(m_device->Count("GetDataNew(0"), 3);
    EXPECT_EQ(m_clock.TotalSleptMs(), 200);
    EXPECT_EQ(LogCount("Get Hour Data Fail."), 1);
    // The hour file was created before the pedometer was asked and stays empty.
    EXPECT_EQ(DataFiles(),
              Sorted({kDayFile, kHourFile, kInitFile, kBindFile, kConnectFile, kTempFile}));
    EXPECT_EQ(Data(kHourFile), "");
}

TEST_F(ComDataTest, PedometerStoppingInTheDayReadLeavesAnEmptyDayFile) {
    // The first day read works (day 3, the 16th, lies after the last upload: widened), the
    // widened one finds the pedometer gone.
    BindAnswerConfig answer;
    answer.lastUploadDate = "20130715093000";
    AnswerBindCheck(m_service, answer);
    m_device->fail = [](const std::string& call, int n) {
        return !(call.rfind("GetDataNew", 0) == 0 && n >= 2);
    };
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_FALSE(data->ReadOK());
    EXPECT_EQ(DataFiles(), Sorted({kDayFile, kInitFile, kBindFile, kConnectFile, kTempFile}));
    EXPECT_EQ(Data(kDayFile), "");
    EXPECT_EQ(LogCount("Get Day Data Fail ."), 1);
}

TEST_F(ComDataTest, InvalidPedometerDateFailsTheDayRead) {
    m_device->init = InitInfo("2013/13/18", "11:59:00", 60, 70, 10000);
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_FALSE(data->ReadOK());
    EXPECT_EQ(Data(kDayFile), "");
    EXPECT_EQ(DataFiles().size(), 5u);  // no hour or package file
    EXPECT_TRUE(Logged("day catch [invalid pedometer date 2013/13/18 11:59:00]"));
}

TEST_F(ComDataTest, PedometerThatDoesNotAnswerEmptiesTheFolder) {
    m_device->fail = [](const std::string&, int) { return false; };
    auto data = MakeData();
    data->MyThreadProc();

    EXPECT_FALSE(data->ReadOK());
    EXPECT_TRUE(data->ThreadDone());
    EXPECT_EQ(m_device->calls, (Files{"GetMachineData"}));
    EXPECT_EQ(DataFiles(), Sorted({kBindFile}));
}

TEST_F(ComDataTest, RefusedPedometersEndTheReadingBeforeAnyFile) {
    struct Case {
        const char* typeText;
        const char* serial;
        const char* logLine;
    } cases[] = {
        {"KIV-QS322", "0412345678", "Pedometer model [KIV-QS322] is not read by podrixCOM"},
        {"KIV-QS541", "../../x", "Device serial [../../x] refused"},
        {"KIV-QS541", "04,12", "Device serial [04,12] refused"},
        {"KIV-QS541", "", "Device serial [] refused"},
    };
    for (const Case& c : cases) {
        m_device->typeText = c.typeText;
        m_device->serial = c.serial;
        auto data = MakeData();
        data->MyThreadProc();
        EXPECT_FALSE(data->ReadOK()) << c.typeText << " " << c.serial;
        EXPECT_EQ(DataFiles(), Sorted({kBindFile})) << c.serial;
        EXPECT_TRUE(Logged(c.logLine)) << c.logLine;
        EXPECT_EQ(m_device->Count("GetInitData"), 0);
    }
    EXPECT_EQ(m_service.Count("ServerURL"), 0u);
}

TEST_F(ComDataTest, PortTextThatNamesNoPortFailsWithoutTouchingThePedometer) {
    for (const char* port : {"COM", "junk\x01", "COM5x", "5", "COM012"}) {
        auto data = MakeData();
        data->SetPortText(port);
        data->MyThreadProc();
        EXPECT_FALSE(data->ReadOK()) << port;
    }
    EXPECT_TRUE(m_device->calls.empty());
    EXPECT_TRUE(Logged("Port text [junk?] names no serial port"));
}

TEST_F(ComDataTest, ReadingWithoutServerSkipsLookupAndBindCheck) {
    auto data = MakeData();
    data->SetReadOK(false);
    data->MyThreadCacheProc();

    EXPECT_TRUE(data->ReadOK());
    EXPECT_EQ(m_service.Count("ServerURL"), 0u);
    EXPECT_EQ(DataFiles(), Sorted({kDayFile, kHourFile, kInitFile, kPackageFile, kBindFile,
                                   kConnectFile, kTempFile}));
    EXPECT_EQ(Data(kDayFile), kAllDays);
    EXPECT_EQ(Data(kPackageFile), "5,104,2013/07/18\r\n");
}

TEST_F(ComDataTest, ConnectInfoIsNamedAfterTheDayTheReadingStarted) {
    m_clock.Set(LocalTimePoint(2013, 7, 18, 23, 59, 59));
    auto data = MakeData();
    data->MyThreadCacheProc();

    EXPECT_EQ(Data(kConnectFile), "QS541,0412345678,5,20130718235959\r\n");
}

}  // namespace
}  // namespace podrix::reader::testing
