#include <gtest/gtest.h>

#include <fstream>

#include "client/control/podrix_control.h"
#include "client/control/testing/control_fakes.h"
#include "store/history/history_store.h"

namespace podrix {
namespace {

// Five days of 24 hours each (2024-03-11 to 2024-03-15) and three hours of a day the
// pedometer no longer holds as a day, as a full pedometer has them.
class ReadingHistoryTest : public testing::ControlFixture {
protected:
    ReadingHistoryTest() {
        m_control.SetHistoryNoticeSender([this](const std::string& t) { m_notices.push_back(t); });
        m_reading.Write(DataDir());
        DeviceRecord all;
        GetPedHourInfoList(DataDir() + *HourInfoFileName(m_reading.serial, 4, m_reading.timeStamp),
                           all);
        std::vector<PedHourInfo> hours;
        for (int h = 7; h < 10; ++h) {
            PedHourInfo x;
            x.m_HourKey = "202403010" + std::to_string(h);
            x.m_HourValue1 = 11;
            hours.push_back(x);
        }
        hours.insert(hours.end(), all.m_HourList.begin(), all.m_HourList.end());
        WriteQS510HourInfo(m_reading.Files(DataDir()), hours);
    }

    int Cycle() {
        WideString message;
        const int result = m_control.active(4, message);
        m_control.KeepHistory();
        return result;
    }

    std::unique_ptr<HistoryStore> Store() {
        return HistoryStore::Open(m_dir / ("Podrix/" + std::string(kHistoryFileName)),
                                  HistoryStore::Access::kRead);
    }

    // Uploaded days and hours of the walker's pedometer.
    std::pair<int, int> Uploaded() {
        auto store = Store();
        int days = 0, hours = 0;
        for (const HistoryDay& d : store->Days(m_reading.serial, "walker")) days += d.m_Uploaded;
        for (const HistoryHour& h : store->Hours(m_reading.serial, "walker")) hours += h.m_Uploaded;
        return {days, hours};
    }

    testing::Reading m_reading;
    std::vector<std::string> m_notices;
};

TEST_F(ReadingHistoryTest, EveryRecordIsKeptAndTheSentOnesMarked) {
    ASSERT_EQ(Cycle(), 0);
    auto store = Store();
    ASSERT_NE(store, nullptr);
    auto days = store->Days(m_reading.serial, "walker");
    auto hours = store->Hours(m_reading.serial, "walker");
    ASSERT_EQ(days.size(), 5u);
    ASSERT_EQ(hours.size(), 123u);
    EXPECT_EQ(days[4].m_Date, "20240315");
    EXPECT_EQ(days[4].m_StepNumber, 5000);
    EXPECT_EQ(hours[3].m_HourKey, "2024031100");
    // The hours without their day never reach the service; the rest went with their day.
    EXPECT_EQ(Uploaded(), std::make_pair(5, 120));
    EXPECT_FALSE(hours[0].m_Uploaded);
    ASSERT_EQ(store->Devices().size(), 1u);
    EXPECT_EQ(store->Devices()[0].m_Goal, 10000);
    EXPECT_EQ(store->Devices()[0].m_TypeCode, 4);

    // The same records again: nothing changes.
    ASSERT_EQ(Cycle(), 0);
    EXPECT_EQ(Store()->Days(m_reading.serial, "walker").size(), 5u);
    EXPECT_EQ(Uploaded(), std::make_pair(5, 120));
    EXPECT_TRUE(m_notices.empty());
}

TEST_F(ReadingHistoryTest, FailedUploadKeepsRecordsNotUploadedUntilTheNextSuccess) {
    // First a success, so the account is known; then the service goes away with new steps.
    ASSERT_EQ(Cycle(), 0);
    m_reading.timeStamp = "20240315125930";
    m_reading.days = 6;  // a day earlier, and the others with other values
    for (const auto& e : std::filesystem::directory_iterator(DataDir()))
        std::filesystem::remove(e.path());
    m_reading.Write(DataDir());
    m_server.uploadResult = "ERROR";
    m_server.unreachable = true;
    EXPECT_EQ(Cycle(), kActiveFailed);
    auto days = Store()->Days(m_reading.serial, "walker");
    ASSERT_EQ(days.size(), 6u);
    for (const HistoryDay& d : days) EXPECT_FALSE(d.m_Uploaded) << d.m_Date;

    // A lookup that fails: the reading is still kept, under the account known for it.
    m_server.serverUrlResult = -1;
    m_control.KeepHistory();
    EXPECT_EQ(Store()->Days(m_reading.serial, "walker").size(), 6u);

    m_server.uploadResult = "0";
    m_server.unreachable = false;
    EXPECT_EQ(Cycle(), 0);
    days = Store()->Days(m_reading.serial, "walker");
    EXPECT_EQ(std::count_if(days.begin(), days.end(), [](auto& d) { return d.m_Uploaded; }), 6);
    // The three hours without a day were kept by the first reading and never uploaded.
    EXPECT_EQ(Uploaded(), std::make_pair(6, 144));
    EXPECT_EQ(Store()->Hours(m_reading.serial, "walker").size(), 147u);
}

TEST_F(ReadingHistoryTest, DamagedHistoryIsMovedAsideAndTheCycleUnchanged) {
    const std::string path = m_dir / ("Podrix/" + std::string(kHistoryFileName));
    std::ofstream(path) << "SQLite format 3 and then nonsense" << std::string(4000, '\x01');
    EXPECT_EQ(Cycle(), 0);
    ASSERT_EQ(m_notices.size(), 1u);
    EXPECT_NE(m_notices[0].find(path + ".damaged-"), std::string::npos);
    EXPECT_EQ(Store()->Days(m_reading.serial, "walker").size(), 5u);
    EXPECT_EQ(Cycle(), 0);
    EXPECT_EQ(m_notices.size(), 1u);

    // A history that cannot be written at all leaves the cycle as it was.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(Cycle(), 0);
    EXPECT_EQ(m_server.uploads.size(), 3u);
}

}  // namespace
}  // namespace podrix
