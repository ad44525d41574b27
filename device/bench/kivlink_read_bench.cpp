// Reads a full pedometer (35 days, 3000 hours) the way the reader program does: all day
// records, then all hour records. The port comes from KIVLINK_BENCH_PORT (a pedometer-sim
// started by tools/bench/kivlink_read.sh); without it a throttled virtual pedometer is started
// in this process. Reports the bytes on the wire, their raw wire time at 115200 baud (10 bits
// a byte) and the ratio of the measured time to it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device/hosu_operation.h"
#include "device/testing/pedometer_sim.h"
#include "foundation/logging.h"

namespace {

void BM_ReadFullPedometer(benchmark::State& state) {
    CPodrixLogger::Instance()->m_level = TRVX::Major;
    std::unique_ptr<podrix::sim::PedometerSim> local;
    int port = 0;
    if (const char* env = std::getenv("KIVLINK_BENCH_PORT")) port = std::atoi(env);
    if (port <= 0) {
        podrix::sim::SimOptions options;
        options.device.days = 125;
        local = std::make_unique<podrix::sim::PedometerSim>(options);
        std::string error;
        if (!local->Start(&error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        port = local->PortNumber();
    }
    std::vector<CommhosuInfo> days(CHosuOperation::kMaxDayRecords);
    std::vector<CommhosuInfo> hours(CHosuOperation::kMaxHourRecords);
    double seconds = 0, bytes = 0;
    int dayCount = 0, hourCount = 0;
    for (auto _ : state) {
        CHosuOperation op;
        int lastDay = -1, lastHour = -1;
        char t1[32] = "19000101", t2[32] = "19000101";
        const auto start = std::chrono::steady_clock::now();
        const bool ok =
            op.GetDataNew("", port, days.data(), dayCount, 1, lastDay, t1, "00:00:00", "", "") &&
            op.GetDataNew("", port, hours.data(), hourCount, 0, lastHour, t2, "00:00:00", "", "");
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("GetDataNew failed");
            return;
        }
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        bytes += static_cast<double>(op.BytesSent() + op.BytesReceived());
    }
    const double n = static_cast<double>(state.iterations());
    const double wire = bytes * 10.0 / podrix::kivlink::kBaudRate;
    state.counters["days"] = dayCount;
    state.counters["hours"] = hourCount;
    state.counters["bytes"] = bytes / n;
    state.counters["wire_s"] = wire / n;
    state.counters["time_s"] = seconds / n;
    state.counters["ratio"] = seconds / wire;
}
BENCHMARK(BM_ReadFullPedometer)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
