// The common ground of the reading tests: private folders (XDG_DATA_HOME, XDG_RUNTIME_DIR), UTC,
// a fake clock at 2013-07-18 12:00:00, a log file of the test's own, the stand-in service
// answering the bind check, and a scripted pedometer (QS541, serial 0412345678, five days and five
// hours of records).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/codepage.h"
#include "foundation/logging.h"
#include "foundation/testing/temp_dir.h"
#include "reader/com_data.h"
#include "reader/testing/service_answers.h"
#include "reader/tests/fake_pedometer.h"

namespace podrix::reader::testing {

using podrix::testing::ReadFile;
using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;
using podrix::testing::WriteFile;

// Goes through local time, so under the fixture's TZ=UTC the point equals the same UTC time.
inline Clock::TimePoint LocalTimePoint(int y, int mo, int d, int h, int mi, int s) {
    return FromLocalTime(LocalTime{y, mo, d, h, mi, s, 0});
}

class ReaderTest : public ::testing::Test {
protected:
    ReaderTest() {
        // The members are already built by this point. `tzset` makes the C library pick up the TZ
        // that `m_tz` set. The folders match the XDG variables, AppDir and DataDir.
        AnswerBindCheck(m_service);
        ::tzset();
        std::filesystem::create_directories(m_dir.Path() / "data" / "Podrix" / "data");
        std::filesystem::create_directories(m_dir.Path() / "run");
        CPodrixLogger::Instance()->Open((m_dir / "test.log").c_str(), 1, 1 << 30);
        // The device's init time is one minute before the fake clock's start.
        m_device->init = InitInfo("2013/07/18", "11:59:00", 60, 70, 10000);
        const char* dates[] = {"20130714", "20130715", "20130716", "20130717", "20130718"};
        // Days are numbered 1–5, dated 20130714–20130718, with 8000–8004 steps.
        for (int i = 0; i < 5; ++i) m_device->days.push_back(Day(dates[i], i + 1, 8000 + i));
        for (int i = 0; i < 5; ++i) {
            // Hours are numbered 100–104, for 07:00–11:00 on 20130718, with 500–504 steps.
            m_device->hours.push_back(Hour("20130718", 7 + i, 100 + i, 500 + i));
        }
    }
    static CommHosuInitInfo InitInfo(const char* date, const char* time, int weight, int stride,
                                     int goal) {
        CommHosuInitInfo info{};
        std::snprintf(info.m_date, sizeof info.m_date, "%s", date);
        std::snprintf(info.m_time, sizeof info.m_time, "%s", time);
        info.m_weight = weight;
        info.m_stride = stride;
        info.m_goal = goal;
        return info;
    }

    CPodrixCOMData::Options DataOptions() {
        CPodrixCOMData::Options options;
        auto state = m_device;
        // The lambda copies the shared pointer, so every pedometer the reader makes shares
        // `m_device`, including changes a test makes after this call.
        options.pedometers = [state] { return std::make_unique<FakePedometer>(state); };
        options.server = SystemServerEnvironment();
        options.server.lookupUrl = m_service.LookupUrl();
        options.server.appDataDir = AppDir();
        return options;
    }

    std::string AppDir() const { return (m_dir.Path() / "data" / "Podrix").string(); }
    // The trailing slash lets callers append a file name directly.
    std::string DataDir() const { return AppDir() + "/data/"; }

    // Names of the files in the data folder, sorted.
    std::vector<std::string> DataFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(DataDir())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Data(const std::string& name) const { return ReadFile(DataDir() + name); }

    std::string LogText() const { return ReadFile(m_dir / "test.log.0"); }
    // `utf8` as it stands in the log (code page).
    bool Logged(const std::string& utf8) const {
        // The log holds code-page text. `value_or` falls back to the UTF-8 text when conversion is
        // not possible.
        return LogText().find(Utf8ToCodePage(utf8).value_or(utf8)) != std::string::npos;
    }
    int LogCount(const std::string& utf8) const {
        std::string text = LogText();
        std::string needle = Utf8ToCodePage(utf8).value_or(utf8);
        int n = 0;
        // The search resumes after each match, so matches never overlap. For example, "aa" is
        // found once in "aaa".
        for (size_t at = text.find(needle); at != std::string::npos;
             at = text.find(needle, at + needle.size())) {
            ++n;
        }
        return n;
    }

    // Declared first because the environment members below build their paths from it. `m_tz` also
    // comes before `m_clock`, so TZ is set when the start time is converted.
    TempDir m_dir;
    ScopedEnv m_tz{"TZ", "UTC"};
    ScopedEnv m_dataHome{"XDG_DATA_HOME", (m_dir.Path() / "data").c_str()};
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", (m_dir.Path() / "run").c_str()};
    ScopedEnv m_config{"PODRIX_CONFIG", "/nonexistent"};
    FakeClock m_clock{LocalTimePoint(2013, 7, 18, 12, 0, 0)};
    ScopedClock m_scopedClock{m_clock};
    std::shared_ptr<FakePedometerState> m_device = std::make_shared<FakePedometerState>();
    StandInService m_service;
};

// The fake clock's start time in the form the tests expect in data file names.
inline constexpr char kT[] = "20130718120000";

}  // namespace podrix::reader::testing
