/*
 * Drives CHistoryWindow against a history file that the fixture writes with two pedometers. It
 * checks the default five-week range, choosing a day and its hours, moving the range and changing
 * its length, choosing the other pedometer, export to CSV and JSON, and a file that does not
 * exist.
 */
#include "ui/history/history_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <fstream>

#include "foundation/testing/temp_dir.h"
#include "store/history/testing/sample_history.h"
#include "ui/widgets/testing/qt_widgets_app.h"

namespace podrix {
namespace {

class HistoryWindowTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary folder with a history file holding two pedometers. The
    // writing store is a local of this constructor, so after it only the windows read the file.
    HistoryWindowTest() {
        auto store = HistoryStore::Open(m_path, HistoryStore::Access::kWrite);
        store->Keep(testing::SampleReading("0000AB12CD", "walker", 4, 8000, "20261214", 730, 3));
        store->Keep(testing::SampleReading("0000FF0001", "", 2, 0, "20261120", 10));
    }
    testing::TempDir m_dir;
    std::string m_path = m_dir / kHistoryFileName;
};

TEST_F(HistoryWindowTest, ShowsTheLastFiveWeeksAndAChosenDaysHours) {
    ui::CHistoryWindow window(m_path, "20261214");
    window.show();
    ASSERT_EQ(window.DeviceCount(), 2);
    ASSERT_EQ(window.ShownDays().size(), 35u);
    // 35 days ending on 20261214 start on 20261110: the 21 days of November from the 10th, plus 14
    // days of December.
    EXPECT_EQ(window.ShownDays().front().m_Date, "20261110");
    EXPECT_EQ(window.ShownDays().back().m_Date, "20261214");
    // The last day kept is chosen first.
    EXPECT_EQ(window.ChosenDay(), "20261214");
    EXPECT_EQ(window.ShownHours().size(), 24u);
    EXPECT_TRUE(window.SummaryText().contains(QStringLiteral("3 天尚未上传")));

    window.ChooseDay("20261201");
    ASSERT_EQ(window.ShownHours().size(), 24u);
    // An hour key is the day followed by a two-digit hour, so the first of 20261201's 24 hours is
    // 2026120100.
    EXPECT_EQ(window.ShownHours().front().m_HourKey, "2026120100");

    window.MoveRange(-7);
    EXPECT_EQ(window.ShownDays().back().m_Date, "20261207");
    // Thirty days after 20261207 would be 20270106; the range end stops at the given today,
    // 20261214.
    window.MoveRange(30);  // never past today
    EXPECT_EQ(window.ShownDays().back().m_Date, "20261214");
    window.ChooseRangeDays(728);
    EXPECT_EQ(window.ShownDays().size(), 728u);

    window.ChooseRangeDays(35);
    window.ChooseDevice(1);
    // Choosing the second pedometer shows 10 days and chooses that pedometer's own last day, not
    // the window's today.
    EXPECT_EQ(window.ShownDays().size(), 10u);
    EXPECT_EQ(window.ChosenDay(), "20261120");  // its last day
    window.MoveRange(-35);
    // Moving 35 days earlier from that pedometer's range leaves no day shown.
    EXPECT_TRUE(window.ShownDays().empty());
}

TEST_F(HistoryWindowTest, ExportsTheShownPedometer) {
    ui::CHistoryWindow window(m_path, "20261214");
    const std::string csv = m_dir / "days.csv";
    ASSERT_TRUE(window.ExportTo(QString::fromStdString(csv), false));
    std::ifstream in(csv);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    // The export is not limited to the 35 days the window shows: the day file is expected to hold
    // 731 lines.
    EXPECT_EQ(lines, 731);
    const std::string json = m_dir / "hours.json";
    ASSERT_TRUE(window.ExportTo(QString::fromStdString(json), true));
    // The hour export is checked only by size: more than 100 bytes for each of 730 × 24 hours,
    // that is 1,752,000 bytes.
    EXPECT_GT(std::filesystem::file_size(json), 730u * 24u * 100u);
}

TEST_F(HistoryWindowTest, WithoutHistorySaysSo) {
    // A file that does not exist gives no pedometers and no days, not a failure.
    ui::CHistoryWindow window(m_dir / "missing.sqlite", "20261214");
    window.show();
    EXPECT_EQ(window.DeviceCount(), 0);
    EXPECT_TRUE(window.ShownDays().empty());
}

}  // namespace
}  // namespace podrix
