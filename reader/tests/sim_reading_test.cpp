// Full readings through the real device library against the virtual pedometer (in-process, on
// a pseudo-terminal, line speed not emulated) and the fake service: what the pedometer holds
// must arrive in the data files.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "device/testing/pedometer_sim.h"
#include "reader/com_data.h"
#include "reader/tests/reader_fixture.h"

namespace podrix::reader::testing {
namespace {

namespace kl = podrix::kivlink;

// Converts a day count from 2000 into "YYYYMMDD" for comparison with file fields.
std::string Ymd(std::int64_t daysSince2000) {
    int y = 0, m = 0, d = 0;
    kl::CivilFromDays(daysSince2000, y, m, d);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", y, m, d);
    return buffer;
}

// Splits on CRLF. A trailing CRLF adds no empty line, so "a\r\nb\r\n" gives {"a", "b"}. Empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string Field(const std::string& line, int index) {
    std::stringstream in(line);
    std::string field;
    // Reads comma-separated fields up to `index`, counting from 0.
    for (int i = 0; i <= index; ++i) std::getline(in, field, ',');
    return field;
}

// Lets the pedometer fall silent part-way through the first day read.
class UnplugDuringDayRead : public ReaderPedometer {
public:
    UnplugDuringDayRead(sim::PedometerSim& sim) : m_sim(sim) {}
    bool GetMachineData(int u, int k, const char* f, int p, MachineInfo& i) override {
        return m_real.GetMachineData(u, k, f, p, i);
    }
    bool GetMachineData_New(int u, int k, const char* f, int p, MachineInfo& i) override {
        return m_real.GetMachineData_New(u, k, f, p, i);
    }
    bool GetInitData(int u, int p, CommHosuInitInfo& i) override {
        return m_real.GetInitData(u, p, i);
    }
    bool SetInitData(int u, int p, CommHosuInitInfo i) override {
        return m_real.SetInitData(u, p, i);
    }
    bool GetWarrantyDate(int u, int p, char* b) override { return m_real.GetWarrantyDate(u, p, b); }
    bool GetNorvelD1(int u, int p, int& d) override { return m_real.GetNorvelD1(u, p, d); }
    bool SetNorvelD1(int u, int p, int d) override { return m_real.SetNorvelD1(u, p, d); }
    bool GetDataNew(const char* s, int p, CommhosuInfo* r, int& c, int kind, int& n, char* t,
                    const char* st, const char* i, const char* m, CommhosuInfo& a,
                    bool& found) override {
        // Only day reads (kind 1) are armed. The simulator is told to go silent 150 bytes past
        // what it has already sent, so 900 bytes sent means silence after 1050.
        if (kind == 1) {
            sim::Faults faults;
            faults.unplugAfterBytes = static_cast<long long>(m_sim.BytesSent()) + 150;
            m_sim.SetFaults(faults);
        }
        return m_real.GetDataNew(s, p, r, c, kind, n, t, st, i, m, a, found);
    }

private:
    sim::PedometerSim& m_sim;
    KivlinkPedometer m_real;
};

class SimReadingTest : public ReaderTest {
protected:
    // Builds the simulator as a QS543 with 35 days and no line-speed throttle. A failed start is
    // reported, but construction continues.
    SimReadingTest() {
        sim::SimOptions options;
        options.device.model = "QS543";
        options.device.serial = "061234567890";
        options.device.days = 35;
        options.throttle = false;
        m_sim = std::make_unique<sim::PedometerSim>(options);
        std::string error;
        if (!m_sim->Start(&error)) ADD_FAILURE() << "simulator: " << error;
        // The server holds nothing yet and gives no range to check.
        BindAnswerConfig answer;
        answer.lastDayID = 0;
        answer.lastHourID = 0;
        answer.initDate.reset();
        // With last IDs 0 and no init date, the reading has no server range to confirm.
        AnswerBindCheck(m_service, answer);
    }

    // Keeps the fixture's options but swaps in the given pedometer factory. The port is the
    // simulator's pseudo-terminal. The read flag starts set, and tests inspect it after
    // MyThreadProc.
    std::unique_ptr<CPodrixCOMData> MakeData(PedometerFactory pedometers) {
        CPodrixCOMData::Options options = DataOptions();
        options.pedometers = std::move(pedometers);
        auto data = std::make_unique<CPodrixCOMData>(std::move(options));
        data->SetPortText(m_sim->PortText());
        data->SetReadOK(true);
        return data;
    }

    std::string FileOf(const char* kind, const std::string& timeStamp = kT) const {
        // Data files are named serial_model_kind_stamp.dat, with the stamp defaulting to the fake
        // clock's start.
        return std::string("061234567890_QS543_") + kind + "_" + timeStamp + ".dat";
    }

    std::unique_ptr<sim::PedometerSim> m_sim;
};

TEST_F(SimReadingTest, EveryClosedRecordOfThePedometerReachesTheFiles) {
    auto data = MakeData(KivlinkPedometerFactory());
    data->MyThreadProc();
    ASSERT_TRUE(data->ReadOK());

    // The simulator's own records after -1 are the full expected contents, in number order.
    auto days = m_sim->WithState([](sim::PedometerState& s) { return s.DaysAfter(-1, 35); });
    auto hours = m_sim->WithState([](sim::PedometerState& s) { return s.HoursAfter(-1, 3000); });
    ASSERT_FALSE(days.empty());
    ASSERT_FALSE(hours.empty());

    std::vector<std::string> dayLines = Lines(Data(FileOf("DataDayInfo")));
    ASSERT_EQ(dayLines.size(), days.size());
    for (size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(Field(dayLines[i], 0), Ymd(days[i].date)) << i;
        EXPECT_EQ(Field(dayLines[i], 1), std::to_string(days[i].steps)) << i;
        EXPECT_EQ(Field(dayLines[i], 2), std::to_string(days[i].distance)) << i;
        EXPECT_EQ(Field(dayLines[i], 3), std::to_string(days[i].minutes)) << i;
        // Day lines hold the date, steps, distance and minutes in fields 0–3, and the record
        // number in field 7.
        EXPECT_EQ(Field(dayLines[i], 7), std::to_string(days[i].number)) << i;
    }
    std::vector<std::string> hourLines = Lines(Data(FileOf("DataHourInfo")));
    ASSERT_EQ(hourLines.size(), hours.size());
    for (size_t i = 0; i < hours.size(); ++i) {
        char expected[96];
        // Hour stamps count hours since 2000. Division by 24 gives the day and the remainder gives
        // the hour, so the first field is the date with the hour appended, like "2013071811".
        std::snprintf(expected, sizeof expected, "%s%02d,%u,%u,%u,%u,%u",
                      Ymd(hours[i].stamp / 24).c_str(), static_cast<int>(hours[i].stamp % 24),
                      hours[i].steps, hours[i].brisk, hours[i].minutes, hours[i].calories,
                      hours[i].number);
        EXPECT_EQ(hourLines[i], expected) << i;
    }
    // Today's day record is still open, so the last day read is the newest closed one.
    EXPECT_EQ(Data(FileOf("PackageInfo")), std::to_string(days.back().number) + "," +
                                               std::to_string(hours.back().number) +
                                               ",2013/07/18\r\n");
    // Model, serial, the simulator's port number and the time stamp.
    EXPECT_EQ(Data("QS543_In_20130718.dat"),
              "QS543,061234567890," + std::to_string(m_sim->PortNumber()) + "," + kT + "\r\n");
    // Stride, weight and goal in that order, then the fake clock's time as the init time.
    EXPECT_EQ(Data(FileOf("InitInfo")), "70,60,10000,2013/07/18 12:00:00\r\n");
    // The reading leaves D1 at 1 on the pedometer.
    EXPECT_EQ(m_sim->WithState([](sim::PedometerState& s) { return s.D1(); }), 1);
    // DeviceSerial carries the older form, which also keys the request.
    ASSERT_EQ(m_service.Requests("BindingQuery").size(), 1u);
    // The leading zero of the 12-digit serial is gone in the older form.
    EXPECT_EQ(m_service.Requests("BindingQuery")[0].Element(u"DeviceSerial"), "61234567890");
    // The wrapper's key serial is the older serial left-padded with zeros to 24 characters.
    EXPECT_EQ(m_service.Requests("BindingQuery")[0].keySerial, "000000000000061234567890");
}

// A serial bridge that retransmits sends some frames twice: a block that arrives again must
// not put its records into the files twice. Either every record is there once, or the read
// fails.
TEST_F(SimReadingTest, FramesSentTwiceGiveEachRecordOnceOrAFailedRead) {
    auto days = m_sim->WithState([](sim::PedometerState& s) { return s.DaysAfter(-1, 35); });
    auto hours = m_sim->WithState([](sim::PedometerState& s) { return s.HoursAfter(-1, 3000); });
    int complete = 0;
    // Every value from 1 to 7 repeats frames on the same simulator. A pass whose read fails is
    // skipped, but a pass that succeeds must hold each record exactly once.
    for (int every : {1, 2, 3, 7}) {
        SCOPED_TRACE(every);
        sim::Faults faults;
        faults.repeatEvery = every;
        m_sim->SetFaults(faults);
        auto data = MakeData(KivlinkPedometerFactory());
        data->MyThreadProc();
        if (!data->ReadOK()) continue;
        ++complete;
        std::vector<std::string> dayLines = Lines(Data(FileOf("DataDayInfo")));
        ASSERT_EQ(dayLines.size(), days.size());
        for (size_t i = 0; i < days.size(); ++i)
            EXPECT_EQ(Field(dayLines[i], 7), std::to_string(days[i].number)) << i;
        std::vector<std::string> hourLines = Lines(Data(FileOf("DataHourInfo")));
        ASSERT_EQ(hourLines.size(), hours.size());
        for (size_t i = 0; i < hours.size(); ++i)
            EXPECT_EQ(Field(hourLines[i], 5), std::to_string(hours[i].number)) << i;
    }
    // At least one repetition pattern must let a whole reading through.
    EXPECT_GT(complete, 0) << "no reading got through the repeated frames";
}

// The next plug a day later, with the service holding what the first reading found: the
// device confirms the service's last day and hour, so only the new ones are read, once.
TEST_F(SimReadingTest, ADayLaterOnlyTheNewRecordsAreRead) {
    auto first = MakeData(KivlinkPedometerFactory());
    first->MyThreadProc();
    ASSERT_TRUE(first->ReadOK());
    const auto lastDay = m_sim->WithState([](sim::PedometerState& s) { return s.Days().back(); });
    const auto lastHour = m_sim->WithState([](sim::PedometerState& s) { return s.Hours().back(); });
    BindAnswerConfig answer;
    answer.lastDayID = static_cast<int>(lastDay.number);
    answer.lastHourID = static_cast<int>(lastHour.number);
    char newest[32];
    // Builds the last upload time from the last hour's stamp. For example, day 20130718 and hour
    // 11 give "20130718110000".
    std::snprintf(newest, sizeof newest, "%s%02d0000", Ymd(lastHour.stamp / 24).c_str(),
                  static_cast<int>(lastHour.stamp % 24));
    answer.lastUploadDate = newest;
    AnswerBindCheck(m_service, answer);
    // Counted before the second reading so only new lines are compared. The log file holds both
    // readings.
    const int widenedBefore = LogCount("reading every record");

    // Moving the clock a day forward changes the file stamp to 20130719120000. The test expects
    // exactly one new day and 24 new hours.
    m_clock.Advance(std::chrono::hours(24));
    auto second = MakeData(KivlinkPedometerFactory());
    second->MyThreadProc();
    ASSERT_TRUE(second->ReadOK());
    const std::string t = "20130719120000";
    std::vector<std::string> days = Lines(Data(FileOf("DataDayInfo", t)));
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(Field(days[0], 7), std::to_string(lastDay.number + 1));
    EXPECT_EQ(Field(days[0], 0), Ymd(lastDay.date + 1));
    std::vector<std::string> hours = Lines(Data(FileOf("DataHourInfo", t)));
    ASSERT_EQ(hours.size(), 24u);
    EXPECT_EQ(Field(hours.front(), 5), std::to_string(lastHour.number + 1));
    EXPECT_EQ(Field(hours.back(), 5), std::to_string(lastHour.number + 24));
    EXPECT_EQ(LogCount("reading every record"), widenedBefore);
    // This count covers the whole log, both readings included.
    EXPECT_EQ(LogCount("anchor held"), 2);
    EXPECT_EQ(Data(FileOf("PackageInfo", t)), std::to_string(lastDay.number + 1) + "," +
                                                  std::to_string(lastHour.number + 24) +
                                                  ",2013/07/19\r\n");
}

TEST_F(SimReadingTest, ServerGoalIsWrittenToThePedometer) {
    BindAnswerConfig answer;
    // A goal that differs from the device's default of 10000, so a write to the pedometer shows in
    // its state.
    answer.goal = 12000;
    AnswerBindCheck(m_service, answer);
    auto data = MakeData(KivlinkPedometerFactory());
    data->MyThreadProc();

    ASSERT_TRUE(data->ReadOK());
    EXPECT_EQ(m_sim->WithState([](sim::PedometerState& s) { return s.Goal(); }), 12000);
    EXPECT_EQ(Data(FileOf("InitInfo")), "70,60,12000,2013/07/18 12:00:00\r\n");
    // The temp init file orders stride, goal and weight, then the serial.
    EXPECT_EQ(Data("podrixComTempInitInfo.dat"), "70,12000,60,061234567890\r\n");
}

TEST_F(SimReadingTest, PedometerPulledOutDuringTheDayRead) {
    sim::PedometerSim& simulator = *m_sim;
    // The factory captures the simulator by reference; it outlives the reading within this test.
    auto data = MakeData([&simulator] { return std::make_unique<UnplugDuringDayRead>(simulator); });
    data->MyThreadProc();

    EXPECT_FALSE(data->ReadOK());
    EXPECT_TRUE(m_sim->Unplugged());
    // DataFiles sorts the names. Only these four files may exist, so no hour file or PackageInfo
    // is written after the failed day read.
    EXPECT_EQ(DataFiles(),
              (std::vector<std::string>{FileOf("DataDayInfo"), FileOf("InitInfo"),
                                        "QS543_In_20130718.dat", "podrixComTempInitInfo.dat"}));
    EXPECT_EQ(Data(FileOf("DataDayInfo")), "");
    // Exactly one day-read failure is logged.
    EXPECT_EQ(LogCount("Get Day Data Fail ."), 1);
}

}  // namespace
}  // namespace podrix::reader::testing
