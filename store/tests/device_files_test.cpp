/*
 * Checks the device data files end to end: the name builders, each writer against a hand-written
 * fixture file byte for byte, each reader returning the records it was given, and how the day and
 * hour readers pick new lines by LastUploadDate. The helpers build one fixed reading (data folder,
 * 14-character time stamp, type code 2, serial) and three day and four hour records, so writer
 * output can be compared with the files under PODRIX_TEST_DATA. The tests that write use a TempDir
 * of their own. The locale test switches LC_NUMERIC only around the write and the read, and
 * restores it before asserting.
 */
#include "store/device_files.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/model_table.h"
#include "foundation/testing/temp_dir.h"
#include "store/tests/log_capture.h"

namespace podrix {
namespace {

using testing::LogCapture;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Folder of the fixture files, given by the build through the PODRIX_TEST_DATA macro.
const std::string kFixtures = PODRIX_TEST_DATA;
const std::string kSerial = "A1B2C3D4E5";
// A 14-character stamp. The connect-info name keeps only its first 8 characters, while the other
// names keep all 14.
const std::string kT = "20240305091233";

// Reads a fixture whole, as the exact bytes a writer must produce.
std::string Fixture(const std::string& name) {
    return ReadFile(kFixtures + "/" + name);
}

// The reading the fixtures were written for: a QS530 read on 2024-03-05 at 09:12:33.
ReadingFiles FixtureReading(const TempDir& dir) {
    ReadingFiles r;
    // The folder ends with a slash, and the files written through this reading are then found
    // directly inside the TempDir.
    r.m_dataDir = dir.Path().string() + "/";
    r.m_timeStamp = kT;
    // Type code 2 gives the model part that appears in every fixture name.
    r.m_typeCode = 2;
    r.m_serial = kSerial;
    return r;
}

// Three days in date order. Their packets 101 to 103 end at the LastDayID that the package test
// writes.
std::vector<PedDayInfo> FixtureDays() {
    auto day = [](const char* date, int steps, int dist, int time, double cal, double fat,
                  double ex, int packet) {
        PedDayInfo d;
        d.m_Time = date;
        d.m_StepNumber = steps;
        d.m_WalkDistance = dist;
        d.m_WalkTime = time;
        d.m_CalorieConsumed = cal;
        d.m_FatConsumed = fat;
        d.m_ExerciseAmount = ex;
        d.m_DayPacket = packet;
        return d;
    };
    // The doubles have at most three decimals, so after the six-decimal text form they read back
    // to the same double.
    return {day("20240303", 8012, 5600, 75, 320.5, 12.25, 4.1, 101),
            day("20240304", 10234, 7100, 92, 410.125, 15.0, 5.5, 102),
            day("20240305", 3050, 2100, 30, 120.0, 4.5, 1.25, 103)};
}

// The hours include hour 23 of one day and hour 00 of the next, which lie on either side of the
// day boundary that NewRecordChoice checks.
std::vector<PedHourInfo> FixtureHours() {
    auto hour = [](const char* key, int v1, int v2, int v3, int v4, int packet) {
        PedHourInfo h;
        h.m_HourKey = key;
        h.m_HourValue1 = v1;
        h.m_HourValue2 = v2;
        h.m_HourValue3 = v3;
        h.m_HourValue4 = v4;
        h.m_HourPacket = packet;
        return h;
    };
    return {hour("2024030408", 500, 350, 5, 12, 2001), hour("2024030423", 120, 80, 1, 3, 2002),
            hour("2024030500", 0, 0, 0, 0, 2003), hour("2024030509", 800, 560, 8, 20, 2004)};
}

// File order is kept, so the result can be compared with an expected list as it stands.
std::vector<std::string> DayDates(const DeviceRecord& r) {
    std::vector<std::string> out;
    for (const auto& d : r.m_DayList) out.push_back(d.m_Time);
    return out;
}

std::vector<std::string> HourKeys(const DeviceRecord& r) {
    std::vector<std::string> out;
    for (const auto& h : r.m_HourList) out.push_back(h.m_HourKey);
    return out;
}

// Each type code maps to its own model part in the name. The connect-info name uses only the first
// 8 characters of the stamp, and the bind-info name has no stamp at all.
TEST(DeviceFileNames, BuiltFromSerialModelAndTimeStamp) {
    EXPECT_EQ(ConnectInfoFileName(2, kT), "QS530_In_20240305.dat");
    EXPECT_EQ(ConnectInfoFileName(2, "20240305"), "QS530_In_20240305.dat");
    EXPECT_EQ(InitInfoFileName(kSerial, 2, kT), "A1B2C3D4E5_QS530_InitInfo_20240305091233.dat");
    EXPECT_EQ(DayInfoFileName(kSerial, 4, kT), "A1B2C3D4E5_QS541_DataDayInfo_20240305091233.dat");
    EXPECT_EQ(HourInfoFileName(kSerial, 1, kT), "A1B2C3D4E5_QS510_DataHourInfo_20240305091233.dat");
    EXPECT_EQ(PackageInfoFileName(kSerial, 6, kT),
              "A1B2C3D4E5_QS543_PackageInfo_20240305091233.dat");
    EXPECT_EQ(BindInfoFileName(kSerial, 3), "A1B2C3D4E5_QS322_BindInfo.dat");
}

// The key is the date followed by the hour part of the time. A time with fewer than three
// colon-separated parts gives nullopt, and any parts after the third are ignored.
TEST(DeviceFileNames, HourKeyNeedsThreeTimeParts) {
    EXPECT_EQ(MakeHourKey("20240305", "09:00:00"), "2024030509");
    EXPECT_EQ(MakeHourKey("20240305", "23:59:59:1"), "2024030523");
    EXPECT_EQ(MakeHourKey("20240305", "09:00"), std::nullopt);
    EXPECT_EQ(MakeHourKey("20240305", ""), std::nullopt);
}

// Every writer reproduces its hand-written fixture byte for byte, and the reader gives back
// the records the writer was given.
TEST(DeviceFiles, WritersMatchFixturesAndReadersGiveRecordsBack) {
    TempDir dir;
    ReadingFiles reading = FixtureReading(dir);
    PedInitInfo init;
    init.m_Stride = 70;
    init.m_Weight = 60;
    init.m_Goal = 10000;
    init.m_InitDateTime = "2024/03/05 09:12:30";
    PackageInfo package;
    package.m_LastDayID = 103;
    package.m_LastHourID = 2004;
    package.m_LastUploadDate = "2024/03/05";

    ASSERT_TRUE(WriteDeviceConnectInfo(reading, 5));
    ASSERT_TRUE(WritePedInitInfo(reading, init));
    ASSERT_TRUE(WriteQS510DayInfo(reading, FixtureDays()));
    ASSERT_TRUE(WriteQS510HourInfo(reading, FixtureHours()));
    ASSERT_TRUE(WritePackageInfo(reading, package));

    const std::vector<std::string> names = {
        "QS530_In_20240305.dat",
        "A1B2C3D4E5_QS530_InitInfo_20240305091233.dat",
        "A1B2C3D4E5_QS530_DataDayInfo_20240305091233.dat",
        "A1B2C3D4E5_QS530_DataHourInfo_20240305091233.dat",
        "A1B2C3D4E5_QS530_PackageInfo_20240305091233.dat",
    };
    // The comparison is byte for byte, line ends included.
    for (const std::string& name : names) EXPECT_EQ(ReadFile(dir / name), Fixture(name)) << name;
    size_t files = 0;
    // Atomic writes go through a temporary file. Only the five final files may remain, so any
    // temporary file left behind raises the count.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, names.size()) << "no temporary file may stay behind";

    std::vector<DeviceConnectInfo> connect;
    ASSERT_TRUE(GetDeviceConnectInfo(dir / names[0], connect));
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect[0].m_TypeCode, 2);
    EXPECT_EQ(connect[0].m_DeviceSerial, kSerial);
    EXPECT_EQ(connect[0].m_Port, 5);
    EXPECT_EQ(connect[0].m_TimeStamp, kT);

    DeviceRecord record;
    record.m_TypeCode = 2;
    ASSERT_TRUE(GetPedInitInfoList(dir / names[1], record));
    EXPECT_EQ(record.m_InitInfo.m_Stride, 70);
    EXPECT_EQ(record.m_InitInfo.m_Weight, 60);
    EXPECT_EQ(record.m_InitInfo.m_Goal, 10000);
    EXPECT_EQ(record.m_InitInfo.m_InitDateTime, "2024/03/05 09:12:30");

    // m_LastUploadDate is empty here, so every day line counts as new (see the empty case in
    // NewRecordChoice).
    ASSERT_TRUE(GetPedDayInfoList(dir / names[2], record));
    ASSERT_EQ(record.m_DayList.size(), 3u);
    const std::vector<PedDayInfo> days = FixtureDays();
    for (size_t i = 0; i < days.size(); ++i) {
        const PedDayInfo& got = record.m_DayList[i];
        EXPECT_EQ(got.m_Time, days[i].m_Time);
        EXPECT_EQ(got.m_StepNumber, days[i].m_StepNumber);
        EXPECT_EQ(got.m_WalkDistance, days[i].m_WalkDistance);
        EXPECT_EQ(got.m_WalkTime, days[i].m_WalkTime);
        // EXPECT_DOUBLE_EQ allows a few units in the last place. The round trip through
        // FormatFixed6 and ParseDouble has to land within that.
        EXPECT_DOUBLE_EQ(got.m_CalorieConsumed, days[i].m_CalorieConsumed);
        EXPECT_DOUBLE_EQ(got.m_FatConsumed, days[i].m_FatConsumed);
        EXPECT_DOUBLE_EQ(got.m_ExerciseAmount, days[i].m_ExerciseAmount);
        EXPECT_EQ(got.m_DayPacket, days[i].m_DayPacket);
    }

    ASSERT_TRUE(GetPedHourInfoList(dir / names[3], record));
    ASSERT_EQ(record.m_HourList.size(), 4u);
    const std::vector<PedHourInfo> hours = FixtureHours();
    for (size_t i = 0; i < hours.size(); ++i) {
        const PedHourInfo& got = record.m_HourList[i];
        EXPECT_EQ(got.m_HourKey, hours[i].m_HourKey);
        EXPECT_EQ(got.m_HourValue1, hours[i].m_HourValue1);
        EXPECT_EQ(got.m_HourValue2, hours[i].m_HourValue2);
        EXPECT_EQ(got.m_HourValue3, hours[i].m_HourValue3);
        EXPECT_EQ(got.m_HourValue4, hours[i].m_HourValue4);
        EXPECT_EQ(got.m_HourPacket, hours[i].m_HourPacket);
    }

    // The package reader fills the last-ID and upload-date fields of the same record that the
    // earlier readers filled.
    ASSERT_TRUE(GetPackageInfoList(dir / names[4], record));
    EXPECT_EQ(record.m_LastDayID, 103);
    EXPECT_EQ(record.m_LastHourID, 2004);
    EXPECT_EQ(record.m_LastUploadDate, "2024/03/05");
}

TEST(DeviceFiles, DecimalPointDoesNotFollowTheLocale) {
    // A desktop session may switch LC_NUMERIC to a locale with a decimal comma; a comma inside a
    // field would split the line.
    TempDir locales;
    // localedef builds the locale into a temporary folder, so the machine does not need it
    // installed. LOCPATH then makes setlocale look in that folder.
    std::string make =
        "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8") + "' >/dev/null 2>&1";
    [[maybe_unused]] int status = std::system(make.c_str());  // warnings give 1; setlocale decides
    testing::ScopedEnv locPath("LOCPATH", locales.Path().c_str());
    // The name is copied before switching, because the next setlocale call may overwrite the text
    // that the returned pointer shows.
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // A machine where the locale cannot be built skips the test instead of failing it.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale must really use a decimal comma";
    TempDir dir;
    ReadingFiles reading = FixtureReading(dir);
    bool written = WriteQS510DayInfo(reading, FixtureDays());
    DeviceRecord record;
    bool read = GetPedDayInfoList(dir / "A1B2C3D4E5_QS530_DataDayInfo_20240305091233.dat", record);
    // The locale is restored before any ASSERT. An early return from a failed assertion would
    // otherwise leave later tests under the comma locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_TRUE(written && read);
    EXPECT_EQ(ReadFile(dir / "A1B2C3D4E5_QS530_DataDayInfo_20240305091233.dat"),
              Fixture("A1B2C3D4E5_QS530_DataDayInfo_20240305091233.dat"));
    ASSERT_EQ(record.m_DayList.size(), 3u);
    // Under the comma locale, an atof-style read would stop at the "." and give 410. Getting
    // 410.125 back shows that ParseDouble ignores the locale.
    EXPECT_DOUBLE_EQ(record.m_DayList[1].m_CalorieConsumed, 410.125);
}

// An empty list gives a zero-byte file. Reading that file succeeds and clears whatever list the
// record held before.
TEST(DeviceFiles, EmptyDayListWritesAnEmptyValidFile) {
    TempDir dir;
    ASSERT_TRUE(WriteQS510DayInfo(FixtureReading(dir), {}));
    std::string path = dir / "A1B2C3D4E5_QS530_DataDayInfo_20240305091233.dat";
    EXPECT_EQ(ReadFile(path), "");
    DeviceRecord record;
    record.m_DayList = FixtureDays();  // emptied before the file is read
    EXPECT_TRUE(GetPedDayInfoList(path, record));
    EXPECT_TRUE(record.m_DayList.empty());
}

TEST(DeviceFiles, WritingAgainReplacesTheWholeFile) {
    TempDir dir;
    ReadingFiles reading = FixtureReading(dir);
    ASSERT_TRUE(WriteQS510HourInfo(reading, FixtureHours()));
    // The second write holds one record, and the file ends up with that single CR LF line: the
    // whole file is replaced, not appended to.
    ASSERT_TRUE(WriteQS510HourInfo(reading, {FixtureHours()[0]}));
    EXPECT_EQ(ReadFile(dir / "A1B2C3D4E5_QS530_DataHourInfo_20240305091233.dat"),
              "2024030408,500,350,5,12,2001\r\n");
}

// Which day and hour lines count as new: dated on or after LastUploadDate without its last
// six characters, compared byte by byte.
TEST(DeviceFiles, NewRecordChoice) {
    // Each case gives the stamp to compare against and the day dates and hour keys expected in
    // file order.
    struct Case {
        const char* lastUploadDate;
        std::vector<std::string> days;
        std::vector<std::string> hours;
    };
    // Worked case: a 14-character stamp drops its last six characters, which leaves its
    // 8-character day. Hour keys are 10 characters long. A key of the day before is already
    // smaller within its first 8 bytes, so it is dropped. A key of the same day matches those 8
    // bytes and is longer, so it compares as greater or equal and is kept. The 8-character case
    // keeps only 2 characters, and every date compares above them.
    const std::vector<Case> cases = {
        // The day of the last upload is read again; the hour 23 of the day before is not.
        {"20240305061500", {"20240305"}, {"2024030500", "2024030509"}},
        {"20240304235959",
         {"20240304", "20240305"},
         {"2024030408", "2024030423", "2024030500", "2024030509"}},
        {"20240306000000", {}, {}},
        // No bind check yet: nothing to compare against, everything is new.
        {"",
         {"20240303", "20240304", "20240305"},
         {"2024030408", "2024030423", "2024030500", "2024030509"}},
        // A short text leaves a short prefix, which every date passes.
        {"19000101",
         {"20240303", "20240304", "20240305"},
         {"2024030408", "2024030423", "2024030500", "2024030509"}},
    };
    // The fixture files are read in place, so this test writes nothing.
    const std::string dayFile = kFixtures + "/A1B2C3D4E5_QS530_DataDayInfo_20240305091233.dat";
    const std::string hourFile = kFixtures + "/A1B2C3D4E5_QS530_DataHourInfo_20240305091233.dat";
    for (const Case& c : cases) {
        // A fresh record for each case, so no list or upload date carries over from the case
        // before.
        DeviceRecord record;
        record.m_LastUploadDate = c.lastUploadDate;
        ASSERT_TRUE(GetPedDayInfoList(dayFile, record));
        ASSERT_TRUE(GetPedHourInfoList(hourFile, record));
        EXPECT_EQ(DayDates(record), c.days) << c.lastUploadDate;
        EXPECT_EQ(HourKeys(record), c.hours) << c.lastUploadDate;
    }
}

TEST(DeviceFiles, BindInfoLine) {
    TempDir dir;
    DeviceRecord record;
    record.m_DeviceSerial = kSerial;
    record.m_UserName = "walker";
    record.m_LastDayID = 102;
    record.m_LastHourID = 2002;
    record.m_TimeStamp = "20240304201507";
    record.m_Weight = 62;
    record.m_StepWidth = 0;  // the server has none: the init-info stride is written
    record.m_GoalStepNum = 9000;
    record.m_InitInfo.m_Stride = 70;
    record.m_InitInfo.m_Weight = 60;
    record.m_InitInfo.m_Goal = 10000;
    // The bind-info name has no stamp, so writing again reuses the same path.
    std::string path = dir / *BindInfoFileName(kSerial, 2);
    ASSERT_TRUE(WritePedBindInfo(path, record));
    EXPECT_EQ(ReadFile(path), Fixture("A1B2C3D4E5_QS530_BindInfo.dat"));

    // With the weight at 0, the init-info weight (60) is written instead, just as the init-info
    // stride (70) stands in for the zero step width. The stamp is written twice, as a slashed date
    // and as a date-time with colons, and the line has no line end.
    record.m_Weight = 0;
    ASSERT_TRUE(WritePedBindInfo(path, record));
    EXPECT_EQ(ReadFile(path),
              "A1B2C3D4E5,walker,102,2002,2024/03/04,60,70,9000,2024/03/04 20:15:07");

    LogCapture log;
    // Stamps of 13, 15 and 0 characters are all refused. The log check after the loop only needs
    // one of them to have logged the message.
    for (const char* bad : {"2024030420150", "202403042015070", ""}) {
        record.m_TimeStamp = bad;
        EXPECT_FALSE(WritePedBindInfo(path, record)) << bad;
    }
    EXPECT_TRUE(log.Contains("has not 14 characters"));
    record.m_TimeStamp = "20240304201507";
    // A comma in the user name would split the comma-separated line, so the whole write is
    // refused.
    record.m_UserName = "Smith, J";
    EXPECT_FALSE(WritePedBindInfo(path, record));
    EXPECT_TRUE(log.Contains("User name [Smith, J] refused: holds a comma"));
}

}  // namespace
}  // namespace podrix
