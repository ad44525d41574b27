// Time from message 1139 to the result message for a full pedometer (35 days, 3000 hours) on
// the virtual pedometer at 115200 baud emulated, with the service on loopback, next to the raw
// wire time of the bytes the reading moved and the waits the reading must make.
//
// Run: ./dev bench, or build target podrix_reader_bench with -DPODRIX_BUILD_BENCH=ON.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "device/testing/pedometer_sim.h"
#include "foundation/logging.h"
#include "foundation/program_messages.h"
#include "foundation/testing/temp_dir.h"
#include "platform/fake/fake_peer_window.h"
#include "reader/com_dialog.h"
#include "reader/testing/service_answers.h"

namespace podrix::reader {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;

// Total bytes moved by every CountingPedometer the factory makes, including the separate one
// D1Step asks for, so the count must live outside any single object; each iteration resets it
// before the reading.
std::atomic<std::uint64_t> g_wireBytes{0};

// The device library, counting the bytes each call moves.
class CountingPedometer : public ReaderPedometer {
public:
    // Reads the wrapped pedometer's byte counters before and after `call` and adds the difference;
    // the call's own result passes through. With 1200 bytes before and 1530 after, 330 is added.
    template <typename F>
    bool Count(F call) {
        const std::uint64_t before = Bytes();
        const bool ok = call(m_real);
        g_wireBytes += Bytes() - before;
        return ok;
    }
    // Each override forwards its arguments unchanged to the real device library inside Count, so
    // the reading behaves as it would without counting.
    bool GetMachineData(int u, int k, const char* f, int p, MachineInfo& i) override {
        return Count([&](KivlinkPedometer& d) { return d.GetMachineData(u, k, f, p, i); });
    }
    bool GetMachineData_New(int u, int k, const char* f, int p, MachineInfo& i) override {
        return Count([&](KivlinkPedometer& d) { return d.GetMachineData_New(u, k, f, p, i); });
    }
    bool GetInitData(int u, int p, CommHosuInitInfo& i) override {
        return Count([&](KivlinkPedometer& d) { return d.GetInitData(u, p, i); });
    }
    bool SetInitData(int u, int p, CommHosuInitInfo i) override {
        return Count([&](KivlinkPedometer& d) { return d.SetInitData(u, p, i); });
    }
    bool GetWarrantyDate(int u, int p, char* b) override {
        return Count([&](KivlinkPedometer& d) { return d.GetWarrantyDate(u, p, b); });
    }
    bool GetNorvelD1(int u, int p, int& v) override {
        return Count([&](KivlinkPedometer& d) { return d.GetNorvelD1(u, p, v); });
    }
    bool SetNorvelD1(int u, int p, int v) override {
        return Count([&](KivlinkPedometer& d) { return d.SetNorvelD1(u, p, v); });
    }
    bool GetDataNew(const char* s, int p, CommhosuInfo* r, int& c, int kind, int& n, char* t,
                    const char* st, const char* i, const char* m, CommhosuInfo& a,
                    bool& found) override {
        return Count([&](KivlinkPedometer& d) {
            return d.GetDataNew(s, p, r, c, kind, n, t, st, i, m, a, found);
        });
    }

private:
    // Both directions count, because the wire-time estimate covers every byte that crossed the
    // line either way.
    std::uint64_t Bytes() {
        return m_real.Operation().BytesSent() + m_real.Operation().BytesReceived();
    }
    KivlinkPedometer m_real;
};

// Runs the worker on the calling thread: the time measured is the reading's own.
class InlineHost : public ReaderHost {
public:
    // The host claims the main program runs and finds no ports by search, so the dialog reads only
    // the port written to port.txt.
    bool IsMainProgramRunning() override { return true; }
    bool StartMainProgram() override { return true; }
    bool SerchDeviceswithoutHWND(std::string&, int&) override { return false; }
    std::vector<std::string> PresentPedometerPorts() override { return {}; }
    // Runs the work and its end on the calling thread, so OnWindowMessage returns only once the
    // reading has ended and the timed span covers all of it.
    bool StartWorker(std::function<void()> work, std::function<void()> ended) override {
        work();
        ended();
        return true;
    }
};

// range 0: the server confirms the range (one read of each kind); 1: it gives none, so both
// reads are widened and run twice, as the reading rules demand.
void BM_FullReadingAt115200(benchmark::State& state) {
    // Argument 0 gives a bind answer that confirms the range; argument 1 gives one without an init
    // date.
    const bool confirmed = state.range(0) == 0;
    TempDir dir;
    // Data and runtime folders under a temporary directory; the runtime folder gets mode 0700 and
    // becomes XDG_RUNTIME_DIR, where the virtual pedometer registers itself.
    std::filesystem::create_directories(dir.Path() / "data" / "Podrix" / "data");
    ::mkdir((dir.Path() / "run").c_str(), 0700);
    ScopedEnv dataHome("XDG_DATA_HOME", (dir.Path() / "data").c_str());
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.Path() / "run").c_str());
    ScopedEnv config("PODRIX_CONFIG", "/nonexistent");
    ::CPodrixLogger::Instance()->Open((dir / "bench.log").c_str(), 1, 1 << 30);

    sim::SimOptions options;
    options.device.model = "QS543";
    // 125 days × 24 hours = 3000 hour records.
    options.device.days = 125;  // enough history for 3000 hour records
    options.baud = 115200;
    options.throttle = true;
    sim::PedometerSim pedometer(options);
    std::string error;
    if (!pedometer.Start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The number of hour records the simulated state holds after number -1, up to 3000; reported
    // as the "hours" counter.
    const std::size_t hourCount =
        pedometer.WithState([](sim::PedometerState& s) { return s.HoursAfter(-1, 3000).size(); });
    // The first of up to 35 days after record number -1, written as fourteen digits YYYYMMDD
    // followed by a zero time.
    const std::string firstDay = pedometer.WithState([](sim::PedometerState& s) {
        int y = 0, m = 0, d = 0;
        kivlink::CivilFromDays(s.DaysAfter(-1, 35).front().date, y, m, d);
        char text[32];
        std::snprintf(text, sizeof text, "%04d%02d%02d000000", y, m, d);
        return std::string(text);
    });

    testing::StandInService service;
    testing::BindAnswerConfig answer;
    answer.lastDayID = 0;
    answer.lastHourID = 0;
    // Confirmed: the service names the first day as both last upload and init date. Otherwise the
    // answer has no init date, so the reader falls back to the device's own clock.
    if (confirmed) {
        answer.lastUploadDate = firstDay;
        answer.initDate = firstDay;
    } else {
        answer.initDate.reset();
    }
    testing::AnswerBindCheck(service, answer);

    const std::string appDir = (dir.Path() / "data" / "Podrix").string();
    // port.txt holds the simulator's port text, which is the port the dialog reads.
    podrix::testing::WriteFile(appDir + "/port.txt", pedometer.PortText());
    CPodrixCOMData::Options dataOptions;
    // Every pedometer object the data object creates is a counting one.
    dataOptions.pedometers = [] { return std::make_unique<CountingPedometer>(); };
    dataOptions.server.lookupUrl = service.LookupUrl();
    dataOptions.server.appDataDir = appDir;
    CPodrixCOMData data(std::move(dataOptions));
    InlineHost host;
    platform::FakePeerWindow mainWindow;
    CPodrixCOMDlg dialog(data, host, mainWindow, {appDir, false});

    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // Each iteration starts with no recorded window messages and a zero byte count.
        mainWindow.Clear();
        g_wireBytes = 0;
        const auto start = std::chrono::steady_clock::now();
        dialog.OnWindowMessage(WM_PEDQS530REPEATREAD);
        const auto end = std::chrono::steady_clock::now();
        // A reading counts only if the single message sent to the main window is kMsgReadQS543.
        if (mainWindow.Numbers() != std::vector<std::uint32_t>{kMsgReadQS543}) {
            state.SkipWithError("the reading did not end with the QS543 message");
            return;
        }
        // Manual time: only the span around OnWindowMessage is recorded, not the reset work before
        // it.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        bytes = g_wireBytes;
    }
    // 8N1 sends 10 bits per byte (start, 8 data, stop) at 115200 bits/s. For example, 11520 bytes
    // take 1 s. `bytes` holds the last iteration's count.
    const double wireSeconds = bytes * 10.0 / 115200.0;
    state.counters["hours"] = static_cast<double>(hourCount);
    state.counters["wire_bytes"] = static_cast<double>(bytes);
    state.counters["wire_s"] = wireSeconds;
    state.counters["required_waits_s"] = 0;  // no retry and no settings write in this reading
}
// Three timed readings for each argument, reported in milliseconds.
BENCHMARK(BM_FullReadingAt115200)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace podrix::reader
