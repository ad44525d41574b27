// What the system tests share: the real programs in temporary folders with the environment
// pointed there (no display, no lookup address of the real service), the reference service on
// loopback with its admin commands, the reader program, virtual pedometers served from this
// process, and what podrix printed, shown when a test fails.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/podrix/tests/child_process.h"
#include "device/kivlink_codec.h"
#include "device/testing/pedometer_sim.h"
#include "foundation/testing/temp_dir.h"
#include "platform/peer_window.h"

namespace podrix::testing {

constexpr int kCycleMs = 60000;  // a whole cycle, generously

inline std::string Bin(const std::string& name) {
    return std::string(PODRIX_BIN_DIR) + "/" + name;
}

// A day number as the service's "YYYYMMDD" date.
inline std::string Key8(std::int64_t days) {
    int y, m, d;
    kivlink::CivilFromDays(days, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m % 100, d % 100);
    return buf;
}

// `PodrixProcess` is how podrix runs: a pipe (ChildProcess) or a terminal of its own.
template <class PodrixProcess>
class SystemFixture : public ::testing::Test {
protected:
    SystemFixture()
        : m_home("HOME", (m_dir.Path() / "home").c_str()),
          m_data("XDG_DATA_HOME", (m_dir.Path() / "data").c_str()),
          m_config("XDG_CONFIG_HOME", (m_dir.Path() / "config").c_str()),
          m_runtime("XDG_RUNTIME_DIR", (m_dir.Path() / "run").c_str()),
          m_lookup("PODRIX_LOOKUP_URL", nullptr),
          m_display("DISPLAY", nullptr),
          m_wayland("WAYLAND_DISPLAY", nullptr) {
        for (const char* d : {"home", "data", "config", "run"}) {
            std::filesystem::create_directories(m_dir.Path() / d);
        }
        ::chmod((m_dir.Path() / "run").c_str(), 0700);
    }

    void SetUp() override {
        for (const char* program : {"podrix", "podrixCOM", "podrix-service"}) {
            if (::access(Bin(program).c_str(), X_OK) != 0) {
                GTEST_SKIP() << program << " is not part of this build";
            }
        }
    }

    ~SystemFixture() override {
        m_podrix.Stop();
        if (HasFailure() || std::getenv("PODRIX_TEST_VERBOSE") != nullptr) {
            std::printf("podrix said:\n%s", Said().c_str());
        }
        m_reader.Stop();
        m_sims.clear();
        m_service.Stop();
    }

    std::string Db() const { return (m_dir.Path() / "service.db").string(); }
    std::string AppDir() const { return (m_dir.Path() / "data" / "Podrix").string(); }

    void StartService() {
        m_service.SkipRead();  // the lines of a service stopped before
        ASSERT_TRUE(m_service.Start({Bin("podrix-service"), "--listen",
                                     "127.0.0.1:" + std::to_string(m_servicePort), "--db", Db()}));
        auto ready = m_service.WaitForText("podrix-service ready", 10000);
        ASSERT_TRUE(ready) << "the service did not come up";
        std::smatch m;
        std::regex lookup("lookup (\\S+)");
        ASSERT_TRUE(std::regex_search(*ready, m, lookup));
        ::setenv("PODRIX_LOOKUP_URL", m[1].str().c_str(), 1);
        // Started again, it listens where the programs were told it is.
        std::regex port("lookup http://127\\.0\\.0\\.1:(\\d+)/");
        ASSERT_TRUE(std::regex_search(*ready, m, port));
        m_servicePort = std::stoi(m[1]);
    }

    // Runs an admin command of the service; its output.
    std::string Admin(std::vector<std::string> args) {
        args.insert(args.begin(), {Bin("podrix-service"), "--db", Db()});
        ChildProcess admin;
        EXPECT_TRUE(admin.Start(args));
        EXPECT_EQ(admin.Wait(10000), 0) << args[3];
        admin.WaitForLine([](const std::string&) { return false; }, 0);
        std::string out;
        for (const auto& l : admin.Lines()) out += l + "\n";
        return out;
    }

    nlohmann::json Dump(const std::string& serial) {
        std::string out = Admin({"dump", serial});
        return nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
    }

    void StartReader() {
        ASSERT_TRUE(m_reader.Start({Bin("podrixCOM"), "--no-start-podrix"}));
        auto window = platform::OpenPeerWindow(platform::kReaderWindowCaption);
        for (int i = 0; i < 200 && !window->Exists(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(window->Exists()) << "the reader's window did not come up";
    }

    // A pedometer plugged in; the fixture keeps it until the test ends.
    sim::PedometerSim* Plug(const std::string& serial, int days, const std::string& model = "QS541",
                            const sim::Faults& faults = {}) {
        sim::SimOptions options;
        options.device.model = model;
        options.device.serial = serial;
        options.device.days = days;
        options.device.seed = 7;
        options.throttle = false;
        options.faults = faults;
        auto s = std::make_unique<sim::PedometerSim>(options);
        std::string error;
        EXPECT_TRUE(s->Start(&error)) << error;
        m_sims.push_back(std::move(s));
        return m_sims.back().get();
    }

    // Whether `file` of the application folder holds a line with `text`, waiting up to
    // `waitMs` (10 ms steps): the programs write their logs as they go, there is nothing to wait
    // on.
    bool LogShows(const std::string& file, const std::string& text, int waitMs) const {
        for (int waited = 0;; waited += 10) {
            std::ifstream log(AppDir() + "/" + file);
            for (std::string line; std::getline(log, line);) {
                if (line.find(text) != std::string::npos) return true;
            }
            if (waited >= waitMs) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Whether podrix printed a line holding `text` so far.
    bool Saw(const std::string& text) const {
        for (const auto& l : m_podrix.Lines()) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::string Said() const {
        std::string out;
        for (const auto& l : m_podrix.Lines()) out += "  " + l + "\n";
        return out;
    }

    // What the service should hold after uploads of everything the pedometer closed: its day
    // records, and the hour records that belong to those days (0-23 of the day, 0-1 of the day
    // after), as "date/packet" and "hourKey/packet".
    static std::pair<std::set<std::string>, std::set<std::string>> Expected(sim::PedometerSim& s) {
        return s.WithState([](sim::PedometerState& st) {
            std::set<std::string> days, hours;
            std::set<std::int64_t> dayDates;
            for (const auto& d : st.Days()) {
                days.insert(Key8(d.date) + "/" + std::to_string(d.number));
                dayDates.insert(d.date);
            }
            for (const auto& h : st.Hours()) {
                std::int64_t date = h.stamp / 24;
                int hour = static_cast<int>(h.stamp % 24);
                if (dayDates.count(date) || (hour < 2 && dayDates.count(date - 1))) {
                    char hh[8];
                    std::snprintf(hh, sizeof hh, "%02d", hour);
                    hours.insert(Key8(date) + hh + "/" + std::to_string(h.number));
                }
            }
            return std::make_pair(days, hours);
        });
    }

    // What the service holds, in the form of Expected.
    static std::pair<std::set<std::string>, std::set<std::string>> Stored(const nlohmann::json& j) {
        std::set<std::string> days, hours;
        for (const auto& d : j.value("days", nlohmann::json::array())) {
            days.insert(d.value("date", std::string()) + "/" +
                        std::to_string(d.value("daypacket", 0)));
        }
        for (const auto& h : j.value("hours", nlohmann::json::array())) {
            hours.insert(h.value("hourKey", std::string()) + "/" +
                         std::to_string(h.value("hourpacket", 0)));
        }
        return {days, hours};
    }

    int m_servicePort = 0;  // 0: any free port
    TempDir m_dir;
    ScopedEnv m_home, m_data, m_config, m_runtime, m_lookup, m_display, m_wayland;
    ChildProcess m_service;
    ChildProcess m_reader;
    PodrixProcess m_podrix;
    std::vector<std::unique_ptr<sim::PedometerSim>> m_sims;
};

}  // namespace podrix::testing
