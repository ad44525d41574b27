#include "client/forms/settings/time_settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "client/forms/settings/testing/settings_fakes.h"

namespace podrix::testing {
namespace {

LocalTime At(int day, int hour, int minute) {
    LocalTime t;
    t.year = 2024;
    t.month = 3;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    return t;
}

TEST(PacketModeTest, Table) {
    struct Case {
        LocalTime device, target;
        int mode;
    } cases[] = {
        {At(15, 23, 40), At(16, 0, 10), 1}, {At(15, 10, 15), At(16, 3, 0), 2},
        {At(15, 1, 30), At(15, 1, 59), 0},  {At(15, 0, 20), At(15, 5, 0), 2},
        {At(15, 1, 20), At(15, 5, 0), 1},   {At(15, 5, 0), At(15, 1, 20), 2},
        {At(15, 5, 0), At(15, 5, 0), 0},    {At(15, 9, 0), At(15, 7, 0), 1},
        {At(16, 3, 0), At(15, 22, 0), 2},   {At(16, 1, 0), At(15, 22, 0), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PacketMode(c.device, c.target), c.mode)
            << c.device.day << " " << c.device.hour << ":" << c.device.minute << " -> "
            << c.target.day << " " << c.target.hour << ":" << c.target.minute;
    }
}

class TimeSettingsTest : public SettingsFixture {
protected:
    TimeSettingsTest() {
        WriteTempInit("70,10000,60,0543S1\r\n");
        m_control.m_ServerTime = "20240315120000";
        m_control.m_BindCheckTime = 1710504000 - 30;  // the check was 30 s ago
        std::strcpy(m_device.machine.m_typeText, "0bd503QS543");
        std::strcpy(m_device.init.m_date, "2024/03/15");
        std::strcpy(m_device.init.m_time, "12:00:20");
    }
    std::unique_ptr<CDlgTimeSet> Open(int offset, const std::string& key) {
        m_server.timeZone = offset;
        m_server.timeZoneText = key;
        auto form = std::make_unique<CDlgTimeSet>(m_view, m_device, m_server, m_control);
        form->OnInitDialog();
        form->JoinMachineThread();
        return form;
    }
};

TEST_F(TimeSettingsTest, OpeningSelectionAndClock) {
    struct Case {
        int offset;
        const char* key;
        int continent, zone;
    } cases[] = {{8, "Asia", 0, 5},          {0, "Asia", -1, -1}, {-2, "Asia", -1, -1},
                 {-8, "NorthAmerica", 3, 3}, {5, "Africa", 2, 0}, {1, "Asia", 0, -1},
                 {10, "Moon", 0, -1}};
    for (const Case& c : cases) {
        auto form = Open(c.offset, c.key);
        EXPECT_EQ(form->SelectedContinent(), c.continent) << c.offset << c.key;
        EXPECT_EQ(form->SelectedZone(), c.zone) << c.offset << c.key;
    }
    auto form = Open(8, "Asia");
    EXPECT_EQ(form->DateText(), "2024年03月15日");
    EXPECT_EQ(form->TimeText(), "12:00:30");
    form->OnTimer();
    EXPECT_EQ(form->TimeText(), "12:00:31");
    EXPECT_EQ(form->ModelType(), 6);
}

// A server time that names no real time (month 13, day 99, hour 25) is not one: the clock starts
// from the pedometer's last reading instead of a date the calendar rolled it to.
TEST_F(TimeSettingsTest, ClockIgnoresAServerTimeThatIsNoTime) {
    m_control.m_DeviceInitDateTime = "2024/03/15 12:00:20";
    for (const char* bad : {"20241315120000", "20240399120000", "20240315250000"}) {
        m_control.m_ServerTime = bad;
        auto form = Open(8, "Asia");
        EXPECT_EQ(form->DateText(), "2024年03月15日") << bad;
        EXPECT_EQ(form->TimeText(), "12:00:20") << bad;
    }
}

// The clock moves by the difference of the offsets, only from an offset of a zone.
TEST_F(TimeSettingsTest, ZoneShift) {
    auto form = Open(8, "Asia");
    const std::int64_t start = form->ClockSeconds();
    form->OnContinentChosen(3);  // North America, -05
    EXPECT_EQ(form->SelectedZone(), 0);
    EXPECT_EQ(form->ClockSeconds() - start, -13 * 3600);
    form->OnZoneChosen(3);  // -08
    EXPECT_EQ(form->ClockSeconds() - start, -16 * 3600);
    form->OnContinentChosen(2);  // Africa +02
    EXPECT_EQ(form->ClockSeconds() - start, -6 * 3600);

    auto fromZero = Open(0, "Asia");
    const std::int64_t zeroStart = fromZero->ClockSeconds();
    fromZero->OnZoneChosen(5);
    EXPECT_EQ(fromZero->ClockSeconds(), zeroStart);
    fromZero->OnZoneChosen(6);  // now from +08 to +09
    EXPECT_EQ(fromZero->ClockSeconds() - zeroStart, 3600);
}

// Only a current offset of a zone (1 to 12 or -12 to -1) moves the clock on the first choice.
TEST_F(TimeSettingsTest, FirstChoiceShiftsOnlyFromAZoneOffset) {
    const struct {
        int current;
        int hours;
    } cases[] = {{-12, 20}, {-1, 9}, {0, 0}, {1, 7}, {12, -4}, {13, 0}, {-13, 0}};
    for (const auto& c : cases) {
        auto form = Open(c.current, "Asia");
        const std::int64_t start = form->ClockSeconds();
        form->OnZoneChosen(5);  // +08
        EXPECT_EQ(form->ClockSeconds() - start, c.hours * 3600) << c.current;
        EXPECT_EQ(form->CurrentOffset(), 8);
    }
}

TEST_F(TimeSettingsTest, CalibrateSendsZoneSetsClockAndStores) {
    auto form = Open(8, "Asia");
    form->OnContinentChosen(4);  // South America -03: 11 hours back
    form->OnCalibrate();
    EXPECT_EQ(m_server.calls, (std::vector<std::string>{"SetTimezone SouthAmerica,-03"}));
    EXPECT_STREQ(m_device.init.m_date, "2024/03/15");
    EXPECT_STREQ(m_device.init.m_time, "01:00:30");
    EXPECT_EQ(m_server.timeZone, -3);
    EXPECT_EQ(m_server.timeZoneText, "SouthAmerica");
    EXPECT_EQ(m_control.m_ServerTime, "20240315120030");  // kept in the service's zone
    EXPECT_EQ(m_view.Boxes(), (std::vector<std::string>{"small 210"}));
    EXPECT_TRUE(m_view.closed);
    // 12:00 back to 01:00 the same day closes the hour and the day; this type text has none of
    // the packet commands, so the clock jumps to 12:59:59, then to 2024/03/16 01:59:59.
    ASSERT_EQ(m_device.initWrites.size(), 3u);
    EXPECT_STREQ(m_device.initWrites[0].m_time, "12:59:59");
    EXPECT_STREQ(m_device.initWrites[1].m_date, "2024/03/16");
    EXPECT_STREQ(m_device.initWrites[1].m_time, "01:59:59");
    EXPECT_EQ(m_control.m_PacketsClosed, 1);
}

// After a calibration to -5 the form opens in the pedometer's zone: its clock shows the
// service's 12:00:30 (+8) as 23:00:30 the day before, and calibrating again keeps it there.
TEST_F(TimeSettingsTest, ClockShowsThePedometersZone) {
    auto form = Open(-5, "NorthAmerica");
    EXPECT_EQ(form->SelectedZone(), 0);
    EXPECT_EQ(form->DateText(), "2024年03月14日");
    EXPECT_EQ(form->TimeText(), "23:00:30");
    form->OnCalibrate();
    EXPECT_EQ(m_server.calls, (std::vector<std::string>{"SetTimezone NorthAmerica,-05"}));
    EXPECT_STREQ(m_device.init.m_date, "2024/03/14");
    EXPECT_STREQ(m_device.init.m_time, "23:00:30");
    EXPECT_EQ(m_control.m_ServerTime, "20240315120030");
    // Opened again in the same zone: the same clock, nothing moves.
    auto again = Open(-5, "NorthAmerica");
    EXPECT_EQ(again->TimeText(), "23:00:30");
}

TEST_F(TimeSettingsTest, PacketClosingByTypeText) {
    struct Case {
        const char* typeText;
        int zone;  // Asia zone chosen
        std::vector<std::string> calls;
    } cases[] = {
        {"0bd402QS541", 6, {"GetInitData", "SaveHourData", "SetInitData"}},  // 13:00
        {"0bd202QS541", 0, {"GetInitData", "SaveHourData", "SetInitData"}},  // 07:00
        {"0bd302QS542", 5, {"GetInitData", "SetInitData"}},                  // same hour
        {"0bd503QS543", 6, {"GetInitData", "SetInitData", "SetInitData"}},   // jump to X
        {"0bd402QS530", 6, {"GetInitData", "SetInitData"}},                  // older model
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeText);
        m_device = FakeSettingsDevice();
        std::strcpy(m_device.machine.m_typeText, c.typeText);
        std::strcpy(m_device.init.m_time, "12:00:20");
        m_control.m_PacketsClosed = 0;
        m_control.m_ServerTime = "20240315120000";
        m_control.m_BindCheckTime = 1710504000 - 30;
        auto form = Open(8, "Asia");
        form->OnZoneChosen(c.zone);
        form->OnCalibrate();
        EXPECT_EQ(m_device.calls, c.calls);
    }
    // Across the pedometer's day start the day packet is closed too.
    m_device = FakeSettingsDevice();
    std::strcpy(m_device.machine.m_typeText, "0bd402QS541");
    std::strcpy(m_device.init.m_date, "2024/03/14");  // 10:15 the day before
    m_control.m_PacketsClosed = 0;
    auto form = Open(-5, "NorthAmerica");  // the service's 12:00 (+8) is 23:00 the day before
    form->OnContinentChosen(0);            // +8: 12:00
    form->OnZoneChosen(6);                 // +9: 13:00, a day after the pedometer's clock
    form->OnCalibrate();
    EXPECT_EQ(m_device.calls, (std::vector<std::string>{"GetInitData", "SaveHourData",
                                                        "SaveDayData", "SetInitData"}));
    // A second calibration while the same pedometer stays: no packet step.
    m_device.calls.clear();
    auto again = Open(8, "Asia");
    again->OnZoneChosen(6);
    again->OnCalibrate();
    EXPECT_EQ(m_device.calls, (std::vector<std::string>{"GetInitData", "SetInitData"}));
}

TEST_F(TimeSettingsTest, Failures) {
    {  // the server refuses three times: nothing written, the form stays
        auto form = Open(8, "Asia");
        m_server.refuse = 3;
        form->OnCalibrate();
        EXPECT_EQ(m_server.calls.size(), 3u);
        EXPECT_EQ(m_view.Boxes(), (std::vector<std::string>{"box 161/2"}));
        EXPECT_TRUE(m_device.calls.empty());
        EXPECT_FALSE(m_view.closed);
    }
    {  // the clock write fails: 201, nothing stored
        m_view.events.clear();
        m_device.refuseWrites = 1;
        std::strcpy(m_device.machine.m_typeText, "0bd402QS530");
        auto form = Open(8, "Asia");
        form->OnZoneChosen(6);
        form->OnCalibrate();
        EXPECT_EQ(m_view.Boxes(), (std::vector<std::string>{"small 201"}));
        EXPECT_EQ(m_server.timeZone, 8);
        EXPECT_EQ(m_control.m_ServerTime, "20240315120000");
    }
    {  // cancelled question: nothing sent
        m_server.calls.clear();
        m_view.answerOk = false;
        auto form = Open(8, "Asia");
        form->OnCalibrate();
        EXPECT_TRUE(m_server.calls.empty());
        m_view.answerOk = true;
    }
    {  // no zone selected: asked to choose one, nothing sent
        m_view.events.clear();
        auto form = Open(0, "Asia");
        form->OnCalibrate();
        EXPECT_EQ(m_view.Boxes(), (std::vector<std::string>{"text 请先选择时区/2"}));
        EXPECT_TRUE(m_server.calls.empty());
    }
    {  // no port: 163 at opening (no machine data) and at calibration (closed)
        m_view.events.clear();
        m_view.closed = false;
        g_PortName.clear();
        auto form = Open(8, "Asia");
        EXPECT_EQ(form->ModelType(), 0);
        form->OnCalibrate();
        EXPECT_EQ(m_view.Boxes(), (std::vector<std::string>{"box 163/2", "box 163/2"}));
        EXPECT_TRUE(m_view.closed);
    }
}

}  // namespace
}  // namespace podrix::testing
