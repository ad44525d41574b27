/*
 * Tests the history store on real files in a temporary folder: rows read again are merged, the
 * uploaded flag is kept or replaced, rows kept without an account are adopted, and damaged,
 * foreign, older and newer files are each handled their own way. A last test covers the export
 * helpers. Each fixture test gets its own TempDir and file path. The row helpers derive every
 * value from the step count, so expected numbers can be worked out by hand. Some tests write the
 * file directly with SQLite to set up states the store does not produce itself.
 */
#include "store/history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "foundation/testing/temp_dir.h"
#include "store/history/history_export.h"
#include "store/tests/log_capture.h"

namespace podrix {
namespace {

using testing::TempDir;

// Derived values the export test expects. For 400 steps: distance 400*7/10 = 280, walk time 4,
// calories 10.0, with fat 1.25, exercise 0.5 and packet 3 fixed.
HistoryDay Day(const std::string& date, int steps, bool uploaded = false) {
    HistoryDay d;
    d.m_Date = date;
    d.m_StepNumber = steps;
    d.m_WalkDistance = steps * 7 / 10;
    d.m_WalkTime = steps / 100;
    d.m_CalorieConsumed = steps / 40.0;
    d.m_FatConsumed = 1.25;
    d.m_ExerciseAmount = 0.5;
    d.m_DayPacket = 3;
    d.m_Uploaded = uploaded;
    return d;
}

// For 523 steps, value2 is 523/2 = 261 by integer division. Values 3 and 4 and the packet (10, 20,
// 77) are fixed, so they can be checked in exported text.
HistoryHour Hour(const std::string& key, int steps, bool uploaded = false) {
    HistoryHour h;
    h.m_HourKey = key;
    h.m_HourValue1 = steps;
    h.m_HourValue2 = steps / 2;
    h.m_HourValue3 = 10;
    h.m_HourValue4 = 20;
    h.m_HourPacket = 77;
    h.m_Uploaded = uploaded;
    return h;
}

// Every reading gets the same type code, goal and last-read stamp. Only serial and account tell
// pedometers apart here.
HistoryReading Reading(const std::string& serial, const std::string& account,
                       std::vector<HistoryDay> days, std::vector<HistoryHour> hours) {
    HistoryReading r;
    r.m_Device = {serial, account, 4, 8000, "20261201090000"};
    r.m_Days = std::move(days);
    r.m_Hours = std::move(hours);
    return r;
}

// Opens the file with SQLite itself, not through the store, and counts the rows of the days table.
// This still works when the store refuses to open the file.
int Changes(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM days", -1, &s, nullptr);
    sqlite3_step(s);
    const int n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

class HistoryStoreTest : public ::testing::Test {
protected:
    // A writer on the fixture's path. `aside` receives the moved-aside name when the file had to
    // be replaced.
    std::unique_ptr<HistoryStore> OpenWrite(std::string* aside = nullptr) {
        return HistoryStore::Open(m_path, HistoryStore::Access::kWrite, aside);
    }
    TempDir m_dir;
    std::string m_path = m_dir / kHistoryFileName;
};

TEST_F(HistoryStoreTest, ReadingAgainKeepsOneRowWithTheNewerValuesAndOthersStayApart) {
    auto store = OpenWrite();
    ASSERT_NE(store, nullptr);
    // The file must exist with mode 0600 as soon as a writer has opened it, even before anything
    // is kept.
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(store->Keep(Reading("S1", "ann", {Day("20261101", 100), Day("20261102", 200)},
                                    {Hour("2026110109", 50)})));
    // Same key as before for 20261102 and hour 2026110109: the stored rows must take 250 and 60,
    // not sum or duplicate.
    ASSERT_TRUE(
        store->Keep(Reading("S1", "ann", {Day("20261102", 250)}, {Hour("2026110109", 60)})));
    // Another account or another serial is a separate pedometer. The same day there must not touch
    // ann's S1 row.
    ASSERT_TRUE(store->Keep(Reading("S1", "bob", {Day("20261102", 999)}, {})));
    ASSERT_TRUE(store->Keep(Reading("S2", "ann", {Day("20261102", 555)}, {})));

    auto days = store->Days("S1", "ann");
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].m_StepNumber, 100);
    EXPECT_EQ(days[1].m_StepNumber, 250);
    EXPECT_DOUBLE_EQ(days[1].m_CalorieConsumed, 250 / 40.0);
    auto hours = store->Hours("S1", "ann");
    ASSERT_EQ(hours.size(), 1u);
    EXPECT_EQ(hours[0].m_HourValue1, 60);
    EXPECT_EQ(store->Days("S1", "bob")[0].m_StepNumber, 999);
    EXPECT_EQ(store->Days("S2", "ann")[0].m_StepNumber, 555);
    EXPECT_EQ(store->Days("S1", "ann", "20261102", "20261102").size(), 1u);
    // S1/ann, S1/bob and S2/ann.
    EXPECT_EQ(store->Devices().size(), 3u);

    // Kept while the owner was unknown, then read under the owner's account: one pedometer.
    ASSERT_TRUE(store->Keep(Reading("S3", "", {Day("20261101", 1), Day("20261102", 2)}, {})));
    // Reading S3 under "cat" adopts the two accountless rows. 20261101 keeps its 1 step, and
    // 20261102 takes the new 3 steps. The accountless device is gone, so the count rises by one
    // only.
    ASSERT_TRUE(store->Keep(Reading("S3", "cat", {Day("20261102", 3, true)}, {})));
    EXPECT_TRUE(store->Days("S3", "").empty());
    ASSERT_EQ(store->Days("S3", "cat").size(), 2u);
    EXPECT_EQ(store->Days("S3", "cat")[1].m_StepNumber, 3);
    EXPECT_EQ(store->Devices().size(), 4u);
}

TEST_F(HistoryStoreTest, UploadedFlagSurvivesTheSameValuesButNotNewOnes) {
    auto store = OpenWrite();
    ASSERT_NE(store, nullptr);
    // Both days start out uploaded.
    ASSERT_TRUE(store->Keep(
        Reading("S1", "ann", {Day("20261101", 100, true), Day("20261102", 200, true)}, {})));
    // The same reading again, now not uploaded (the service is away): nothing changes.
    ASSERT_TRUE(store->Keep(
        Reading("S1", "ann", {Day("20261101", 100, false), Day("20261102", 300, false)}, {})));
    auto days = store->Days("S1", "ann");
    ASSERT_EQ(days.size(), 2u);
    EXPECT_TRUE(days[0].m_Uploaded);   // same values: still on the service
    EXPECT_FALSE(days[1].m_Uploaded);  // more steps since: not yet
    // The changed row now reaches the service, so the new flag true replaces false.
    ASSERT_TRUE(store->Keep(Reading("S1", "ann", {Day("20261102", 300, true)}, {})));
    EXPECT_TRUE(store->Days("S1", "ann")[1].m_Uploaded);
}

TEST_F(HistoryStoreTest, DamagedOrForeignFileIsMovedAsideAndANewOneStarted) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"garbage", [](const std::string& p) { std::ofstream(p) << std::string(5000, 'x'); }},
        {"foreign sqlite",
         [](const std::string& p) {
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('mine');",
                          nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"ours, a page overwritten",
         [](const std::string& p) {
             {
                 auto s = HistoryStore::Open(p, HistoryStore::Access::kWrite);
                 std::vector<HistoryDay> days;
                 // 400 rows make the file span more than its first page. Keys
                 // "20261000".."20261399" are merely distinct.
                 for (int i = 0; i < 400; ++i)
                     days.push_back(Day("2026" + std::to_string(1000 + i), i));
                 s->Keep(Reading("S1", "ann", days, {}));
             }
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             // Overwrites part of the second 4096-byte page, leaving the header intact, so the
             // damage is found only when the contents are checked.
             f.seekp(4096 + 10);
             f << std::string(3000, '\xff');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / kHistoryFileName;
        c.make(path);
        testing::LogCapture log;
        std::string aside;
        // In each case the writer must end up with a fresh, usable file, with the old one kept
        // under the name put in `aside`.
        auto store = HistoryStore::Open(path, HistoryStore::Access::kWrite, &aside);
        ASSERT_NE(store, nullptr);
        EXPECT_FALSE(aside.empty());
        EXPECT_TRUE(std::filesystem::exists(aside));
        EXPECT_TRUE(log.Contains("moved aside to"));
        EXPECT_TRUE(store->Keep(Reading("S1", "ann", {Day("20261101", 1)}, {})));
        EXPECT_EQ(store->Days("S1", "ann").size(), 1u);
        // A reader never moves a file.
        EXPECT_NE(HistoryStore::Open(path, HistoryStore::Access::kRead), nullptr);
    }
}

TEST_F(HistoryStoreTest, OlderFileIsUpgradedInPlaceAndNewerOneLeftAlone) {
    {
        sqlite3* db = nullptr;
        sqlite3_open(m_path.c_str(), &db);
        // A version 1 file as the first program wrote it.
        ASSERT_EQ(sqlite3_exec(
                      db,
                      "CREATE TABLE days(serial TEXT NOT NULL, account TEXT NOT NULL, day TEXT NOT "
                      "NULL, steps INTEGER NOT NULL, distance INTEGER NOT NULL, walk_time INTEGER "
                      "NOT NULL, calories REAL NOT NULL, fat REAL NOT NULL, exercise REAL NOT "
                      "NULL, day_packet INTEGER NOT NULL, uploaded INTEGER NOT NULL, PRIMARY "
                      "KEY(serial, account, day)) WITHOUT ROWID;"
                      "CREATE TABLE hours(serial TEXT NOT NULL, account TEXT NOT NULL, hour TEXT "
                      "NOT NULL, value1 INTEGER NOT NULL, value2 INTEGER NOT NULL, value3 INTEGER "
                      "NOT NULL, value4 INTEGER NOT NULL, hour_packet INTEGER NOT NULL, uploaded "
                      "INTEGER NOT NULL, PRIMARY KEY(serial, account, hour)) WITHOUT ROWID;"
                      "INSERT INTO days VALUES('S1','ann','20261101',123,1,1,1,1,1,1,1);"
                      "PRAGMA application_id=1346654808; PRAGMA user_version=1;",
                      nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // A reader does not upgrade: it waits for the cycle to do so.
    EXPECT_EQ(HistoryStore::Open(m_path, HistoryStore::Access::kRead), nullptr);
    std::string aside;
    // The writer upgrades in place: nothing moved aside, the version becomes
    // kHistorySchemaVersion, and the version 1 row and its device stay readable.
    auto store = OpenWrite(&aside);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(aside.empty());
    EXPECT_EQ(store->SchemaVersion(), kHistorySchemaVersion);
    EXPECT_EQ(store->Days("S1", "ann")[0].m_StepNumber, 123);
    ASSERT_EQ(store->Devices().size(), 1u);
    EXPECT_EQ(store->Devices()[0].m_Account, "ann");
    store.reset();

    sqlite3* db = nullptr;
    sqlite3_open(m_path.c_str(), &db);
    // Marks the file as written by a newer program.
    sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // A writer gets null, moves nothing and writes nothing. Changes still counts the one row kept
    // before.
    EXPECT_EQ(OpenWrite(&aside), nullptr);
    EXPECT_TRUE(aside.empty());
    EXPECT_EQ(Changes(m_path), 1);  // left as it was
}

TEST(HistoryExportTest, CsvAndJsonCarryEveryValueSafely) {
    HistoryExportPart part;
    // The account starts with "=". In CSV it is expected with a leading apostrophe added, while
    // the comma-free text needs no quoting.
    part.m_Device = {"S1", "=cmd|' /C calc'!A0", 4, 8000, ""};
    part.m_Days = {Day("20261101", 400, true)};
    part.m_Hours = {Hour("2026110109", 523, false)};
    const std::string days = FormatHistory({part}, HistoryRows::kDays, HistoryFormat::kCsv);
    EXPECT_EQ(days,
              "serial,account,date,steps,distance,walk_time,calories,fat,exercise,day_packet,"
              "uploaded\n"
              "S1,'=cmd|' /C calc'!A0,2026-11-01,400,280,4,10.00,1.25,0.50,3,1\n");
    const std::string hours = FormatHistory({part}, HistoryRows::kHours, HistoryFormat::kCsv);
    EXPECT_NE(hours.find("\nS1,'=cmd|' /C calc'!A0,2026-11-01 09:00,523,261,10,20,77,0\n"),
              std::string::npos);
    // A comma and quotes in the account make CSV quote the field and double its inner quotes. JSON
    // carries the text unchanged.
    part.m_Device.m_Account = "李,\"明\"";
    EXPECT_NE(FormatHistory({part}, HistoryRows::kDays, HistoryFormat::kCsv)
                  .find("S1,\"李,\"\"明\"\"\",2026-11-01"),
              std::string::npos);
    auto json =
        nlohmann::json::parse(FormatHistory({part}, HistoryRows::kHours, HistoryFormat::kJson));
    EXPECT_EQ(json["hours"][0]["account"], "李,\"明\"");
    EXPECT_EQ(json["hours"][0]["steps"], 523);
    EXPECT_EQ(json["hours"][0]["uploaded"], false);

    // The extension match ignores case and looks only at the last path component.
    EXPECT_EQ(HistoryFormatOfFile("a/b.CSV"), HistoryFormat::kCsv);
    EXPECT_EQ(HistoryFormatOfFile("x.json"), HistoryFormat::kJson);
    EXPECT_EQ(HistoryFormatOfFile("x.txt"), std::nullopt);
    EXPECT_EQ(HistoryFormatOfFile("dir.csv/x"), std::nullopt);

    // 2024 is a leap year, so the day before 1 March is 29 February. Text that is not a date comes
    // back unchanged.
    EXPECT_EQ(ShiftDay("20240301", -1), "20240229");
    EXPECT_EQ(ShiftDay("20241231", 1), "20250101");
    EXPECT_EQ(ShiftDay("20261214", -34), "20261110");
    EXPECT_EQ(ShiftDay("nonsense", 3), "nonsense");
    // Days are counted from Monday = 0 to Sunday = 6.
    EXPECT_EQ(DayOfWeek("20261214"), 0);  // a Monday
    EXPECT_EQ(DayOfWeek("20261213"), 6);

    // Total 9000+4000+8000 = 21000, average 21000/3 = 7000. Two days reach the goal of 8000, since
    // 8000 itself counts. One day is not uploaded.
    const HistorySummary sum = Summarize(
        {Day("20261101", 9000, true), Day("20261102", 4000), Day("20261103", 8000, true)}, 8000);
    EXPECT_EQ(sum.m_Total, 21000);
    EXPECT_EQ(sum.m_Average, 7000);
    EXPECT_EQ(sum.m_BestDay, "20261101");
    EXPECT_EQ(sum.m_DaysReached, 2);
    EXPECT_EQ(sum.m_DaysNotUploaded, 1);
}

}  // namespace
}  // namespace podrix
