// The history with the real programs: what `podrix --export-history` gives after syncs of a
// virtual pedometer against the reference service, when the service was away, and when the
// history file was damaged.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/podrix/tests/system_fixture.h"

namespace podrix {
namespace {

using testing::Bin;
using testing::ChildProcess;
using testing::kCycleMs;
using testing::ScopedEnv;

// Passed as the second argument of add-user in AddUser below.
constexpr char kMobile[] = "13800138000";

// Helpers shared by the tests: they start podrix headless, wait for its cycle lines, run the
// exporter, and turn exported or dumped JSON into maps of strings, so a whole history is checked
// with one equality.
class HistorySystemTest : public testing::SystemFixture<testing::ChildProcess> {
protected:
    void StartPodrix() {
        ASSERT_TRUE(m_podrix.Start({Bin("podrix"), "--headless"}));
        // A line containing "animation" within 10 s is taken as the sign that podrix is up.
        ASSERT_TRUE(m_podrix.WaitForText("animation", 10000)) << "podrix did not start";
    }

    std::string NextCycle() {
        auto line = m_podrix.WaitForText("cycle finished", kCycleMs);
        EXPECT_TRUE(line) << "no cycle finished; podrix said:\n" << Said();
        // On time-out this gives "", so a caller's starts-with check fails instead of throwing
        // from an empty optional.
        return line.value_or("");
    }

    // `podrix --export-history` into a JSON file: its exit status and the file.
    std::pair<int, nlohmann::json> Export(const std::string& serial, bool hours) {
        // The earlier file is removed first, so a failed export cannot leave an old result behind
        // to be parsed.
        const std::string file = (m_dir.Path() / (hours ? "hours.json" : "days.json")).string();
        std::filesystem::remove(file);
        std::vector<std::string> args = {Bin("podrix"), "--export-history", file, "--serial",
                                         serial};
        if (hours) args.push_back("--hours");
        ChildProcess p;
        EXPECT_TRUE(p.Start(args));
        // -1 means the exporter did not end within 20 s; p's destructor then stops it.
        const int status = p.Wait(20000);
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions off, a missing or invalid file parses to a discarded value instead of
        // throwing, and the test's comparisons fail on it.
        return {status, nlohmann::json::parse(text.str(), nullptr, false)};
    }

    // The exported days as the service dumps them: date -> the values.
    static std::map<std::string, std::string> Days(const nlohmann::json& j, bool service) {
        std::map<std::string, std::string> out;
        for (const auto& d : j.value("days", nlohmann::json::array())) {
            std::string date = d.value("date", std::string());
            // "YYYY-MM-DD" becomes "YYYYMMDD", so export and dump dates give equal keys.
            date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
            char text[256];
            // The export and the service name two fields differently (walk_time/walkTime,
            // day_packet/daypacket); formatting both into one string with the floats at two
            // decimals makes the two sources comparable.
            std::snprintf(text, sizeof text, "%d,%d,%d,%.2f,%.2f,%.2f,%d", d.value("steps", 0),
                          d.value("distance", 0), d.value(service ? "walkTime" : "walk_time", 0),
                          d.value("calories", 0.0), d.value("fat", 0.0), d.value("exercise", 0.0),
                          d.value(service ? "daypacket" : "day_packet", 0));
            out[date] = text;
        }
        return out;
    }

    // Every hour the pedometer holds, "YYYYMMDDhh" -> "steps,brisk,minutes,calories,number".
    static std::map<std::string, std::string> PedometerHours(sim::PedometerSim& s) {
        return s.WithState([](sim::PedometerState& st) {
            std::map<std::string, std::string> out;
            for (const auto& h : st.Hours()) {
                char hh[8];
                // stamp counts hours, so stamp % 24 is the hour of the day and stamp / 24 is the
                // day number given to Key8; for example stamp 49 gives day 2 and "01".
                std::snprintf(hh, sizeof hh, "%02d", static_cast<int>(h.stamp % 24));
                out[testing::Key8(h.stamp / 24) + hh] =
                    std::to_string(h.steps) + "," + std::to_string(h.brisk) + "," +
                    std::to_string(h.minutes) + "," + std::to_string(h.calories) + "," +
                    std::to_string(h.number);
            }
            return out;
        });
    }

    static std::map<std::string, std::string> ExportedHours(const nlohmann::json& j,
                                                            int* uploaded = nullptr) {
        std::map<std::string, std::string> out;
        for (const auto& h : j.value("hours", nlohmann::json::array())) {
            std::string key = h.value("hour", std::string());  // "YYYY-MM-DD hh:00"
            // Picks the digits at offsets 0, 5, 8 and 11, so "YYYY-MM-DD hh:00" becomes
            // "YYYYMMDDhh", the same key shape as PedometerHours.
            key = key.substr(0, 4) + key.substr(5, 2) + key.substr(8, 2) + key.substr(11, 2);
            out[key] = std::to_string(h.value("steps", 0)) + "," +
                       std::to_string(h.value("brisk_steps", 0)) + "," +
                       std::to_string(h.value("active_minutes", 0)) + "," +
                       std::to_string(h.value("calories", 0)) + "," +
                       std::to_string(h.value("hour_packet", 0));
            // Counts hours flagged as uploaded, only when the caller passes a counter.
            if (uploaded && h.value("uploaded", false)) ++*uploaded;
        }
        return out;
    }

    void AddUser(const std::string& serial) {
        Admin({"add-user", "walker", kMobile});
        Admin({"bind", serial, "walker"});
    }

    static int UploadedDays(const nlohmann::json& j) {
        int n = 0;
        // The flag is added as 0 or 1; a day without it counts as not uploaded.
        for (const auto& d : j.value("days", nlohmann::json::array()))
            n += d.value("uploaded", false);
        return n;
    }
};

TEST_F(HistorySystemTest, ExportGivesExactlyWhatWasReadAndASecondSyncChangesNothing) {
    const std::string serial = "054100000031";
    StartService();
    AddUser(serial);
    StartReader();
    StartPodrix();
    sim::PedometerSim* pedometer = Plug(serial, 28);
    // rfind(prefix, 0) == 0 is a starts-with test; the first cycle must report an upload.
    ASSERT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();

    const auto [dayStatus, days] = Export(serial, false);
    ASSERT_EQ(dayStatus, 0);
    const auto [hourStatus, hours] = Export(serial, true);
    ASSERT_EQ(hourStatus, 0);
    const nlohmann::json dump = Dump(serial);
    // Every day as the service holds it, and every hour as the pedometer holds it.
    EXPECT_EQ(Days(days, false), Days(dump, true));
    // All 28 plugged days must be in the export, and every one must be marked uploaded.
    EXPECT_EQ(days["days"].size(), 28u);
    EXPECT_EQ(UploadedDays(days), 28);
    const auto pedometerHours = PedometerHours(*pedometer);
    int uploadedHours = 0;
    EXPECT_EQ(ExportedHours(hours, &uploadedHours), pedometerHours);
    // Those are the 28 pedometer days' 672 hours (a pedometer day runs from 02:00 to 02:00)
    // and the hours closed since.
    const int underDays = pedometer->WithState([](sim::PedometerState& st) {
        std::set<std::int64_t> dates;
        for (const auto& d : st.Days()) dates.insert(d.date);
        int n = 0;
        for (const auto& h : st.Hours()) {
            const std::int64_t date = h.stamp / 24;
            // An hour before 02:00 belongs to the previous pedometer day; for example hour 01 of
            // date D counts only when D - 1 is one of the pedometer's days.
            n += (h.stamp % 24 >= 2 ? dates.count(date) : dates.count(date - 1)) ? 1 : 0;
        }
        return n;
    });
    EXPECT_EQ(underDays, 672);
    for (const auto& h : dump["hours"]) {
        const std::string key = h.value("hourKey", std::string());
        const auto& v = h["values"];
        // The text after the last comma (the hour's number) is dropped, and the other four values
        // are compared with the service's four values for the same hour key.
        EXPECT_EQ(pedometerHours.at(key).substr(0, pedometerHours.at(key).rfind(',')),
                  std::to_string(v[0].get<int>()) + "," + std::to_string(v[1].get<int>()) + "," +
                      std::to_string(v[2].get<int>()) + "," + std::to_string(v[3].get<int>()))
            << key;
    }
    // Every hour the service holds must appear as uploaded in the export.
    EXPECT_EQ(uploadedHours, static_cast<int>(dump["hours"].size()));

    // The same records again: the history is as it was.
    ASSERT_TRUE(platform::OpenPeerWindow(platform::kReaderWindowCaption)->Post({1139, 1139, 0}));
    // A second cycle over the same records must still finish with an upload.
    ASSERT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    // Whole JSON equality: the repeated sync changed no day and no hour.
    EXPECT_EQ(Export(serial, false).second, days);
    EXPECT_EQ(Export(serial, true).second, hours);

    // --history prints the days in the last five weeks.
    ChildProcess table;
    ASSERT_TRUE(table.Start({Bin("podrix"), "--history"}));
    EXPECT_EQ(table.Wait(20000), 0);
    table.WaitForLine([](const std::string&) { return false; }, 0);
    int rows = 0;
    // Counts table lines containing " yes"; at least the 28 uploaded days should show one.
    for (const auto& l : table.Lines()) rows += l.find(" yes") != std::string::npos ? 1 : 0;
    EXPECT_GE(rows, 28) << "one line a day with the goal or the upload";
}

TEST_F(HistorySystemTest, FailedUploadKeepsRecordsNotUploadedUntilTheNextSuccess) {
    // The retry pauses are set before podrix starts, so the first retry comes after 1 s, as the
    // awaited line says.
    ScopedEnv pauses("PODRIX_NETWORK_RETRY_SECONDS", "1,1,2");
    const std::string serial = "054100000032";
    StartService();
    AddUser(serial);
    StartReader();
    StartPodrix();
    // Slow answers give time to stop the service after the reader's own check.
    sim::Faults slow;
    slow.slowEvery = 1;
    slow.slowMs = 150;
    // Every answer is delayed by 150 ms, which leaves time to stop the service between the
    // reader's check and the upload.
    Plug(serial, 7, "QS541", slow);
    // The service is stopped only after the reader's bind check has succeeded, so the failure
    // falls on the upload itself.
    ASSERT_TRUE(LogShows("podrixCOM.Newlog.0", "BindCheckResult Result is [0]", kCycleMs));
    m_service.Stop();
    ASSERT_TRUE(m_podrix.WaitForText("retry 1 in 1 s: service not reachable", kCycleMs)) << Said();

    const auto [status, days] = Export(serial, false);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(days["days"].size(), 7u);
    // While the service is down, the seven days are stored but none is marked uploaded.
    EXPECT_EQ(UploadedDays(days), 0);

    StartService();
    // With the service back, a retry uploads the kept records.
    ASSERT_TRUE(m_podrix.WaitForText("cycle finished: uploaded", kCycleMs)) << Said();
    const auto after = Export(serial, false).second;
    EXPECT_EQ(after["days"].size(), 7u);
    EXPECT_EQ(UploadedDays(after), 7);
    // Uploaded days carry the account bound in AddUser.
    EXPECT_EQ(after["days"][0].value("account", std::string()), "walker");
}

TEST_F(HistorySystemTest, DamagedHistoryIsMovedAsideAndTheSyncStillUploads) {
    const std::string serial = "054100000033";
    std::filesystem::create_directories(AppDir());
    const std::string history = AppDir() + "/history.sqlite";
    // A file that starts like an SQLite header but is followed only by filler bytes, so it cannot
    // be opened as a database.
    std::ofstream(history) << "SQLite format 3" << std::string(5000, '\x07');
    StartService();
    AddUser(serial);
    StartReader();
    StartPodrix();
    Plug(serial, 5);
    // The damaged file must not stop the sync from uploading.
    ASSERT_EQ(NextCycle().rfind("cycle finished: uploaded", 0), 0u) << Said();
    EXPECT_EQ(Dump(serial)["days"].size(), 5u);
    // Any file in the app directory whose name starts with "history.sqlite.damaged-" shows the
    // damaged file was moved aside.
    bool aside = false;
    for (const auto& e : std::filesystem::directory_iterator(AppDir()))
        aside = aside || e.path().filename().string().rfind("history.sqlite.damaged-", 0) == 0;
    EXPECT_TRUE(aside);
    // Told once, before or after the cycle's own lines.
    // Waiting reads podrix's output; a line read before the cycle's end is already in Lines().
    if (!Saw("历史记录文件已损坏")) m_podrix.WaitForText("历史记录文件已损坏", kCycleMs);
    // Counts every podrix line carrying the damage message; exactly one must be there.
    int told = 0;
    for (const auto& l : m_podrix.Lines())
        told += l.find("历史记录文件已损坏") != std::string::npos;
    EXPECT_EQ(told, 1) << Said();
    // After the damage, the new history holds exactly the five synced days.
    EXPECT_EQ(Export(serial, false).second["days"].size(), 5u);
}

}  // namespace
}  // namespace podrix
