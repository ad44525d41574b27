// How long the history takes where a user could feel it: keeping a full pedometer's reading
// (35 days, 3,000 hours) after a cycle, and opening the window on two years (730 days,
// 17,520 hours). tools/bench/history.sh sets these against the sqlite3 tool reading the same
// rows.
//
// PODRIX_HISTORY_BENCH_DIR: where the files are made and left (default: a temporary folder,
// removed).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "foundation/logging.h"
#include "store/history/testing/sample_history.h"
#include "ui/history/history_window.h"

namespace podrix {
namespace {

const std::string kLastDay = "20261214";

std::string Folder() {
    static const std::string folder = [] {
        if (const char* d = std::getenv("PODRIX_HISTORY_BENCH_DIR")) {
            std::filesystem::create_directories(d);
            return std::string(d);
        }
        std::string t = (std::filesystem::temp_directory_path() / "podrix-hbench-XXXXXX").string();
        return std::string(::mkdtemp(t.data()));
    }();
    return folder;
}

// A full pedometer: 3,000 hours (125 days of them), of which the last 35 days also as days.
HistoryReading FullReading() {
    HistoryReading r = testing::SampleReading("0000AB12CD", "walker", 4, 8000, kLastDay, 125);
    r.m_Days.erase(r.m_Days.begin(), r.m_Days.end() - 35);
    return r;
}

// Two years in the file of the window benchmarks, made once.
std::string TwoYears() {
    static const std::string path = [] {
        const std::string p = Folder() + "/two-years.sqlite";
        std::filesystem::remove(p);
        HistoryStore::Open(p, HistoryStore::Access::kWrite)
            ->Keep(testing::SampleReading("0000AB12CD", "walker", 4, 8000, kLastDay, 730, 3));
        return p;
    }();
    return path;
}

void BM_KeepFullReadingAgain(benchmark::State& state) {
    const std::string path = Folder() + "/full.sqlite";
    std::filesystem::remove(path);
    const HistoryReading reading = FullReading();
    auto store = HistoryStore::Open(path, HistoryStore::Access::kWrite);
    store->Keep(reading);
    for (auto _ : state) {
        // What a cycle does: open, keep, close.
        auto s = HistoryStore::Open(path, HistoryStore::Access::kWrite);
        benchmark::DoNotOptimize(s->Keep(reading));
    }
    state.counters["rows"] = static_cast<double>(reading.m_Days.size() + reading.m_Hours.size());
}
BENCHMARK(BM_KeepFullReadingAgain)->Unit(benchmark::kMillisecond);

void BM_KeepFullReadingFirstTime(benchmark::State& state) {
    const std::string path = Folder() + "/first.sqlite";
    const HistoryReading reading = FullReading();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
        auto s = HistoryStore::Open(path, HistoryStore::Access::kWrite);
        benchmark::DoNotOptimize(s->Keep(reading));
    }
}
BENCHMARK(BM_KeepFullReadingFirstTime)->Unit(benchmark::kMillisecond);

// The rows the window reads when it opens: the pedometers, five weeks, one day's hours.
void BM_WindowRowsOnTwoYears(benchmark::State& state) {
    const std::string path = TwoYears();
    for (auto _ : state) {
        auto s = HistoryStore::Open(path, HistoryStore::Access::kRead);
        benchmark::DoNotOptimize(s->Devices());
        benchmark::DoNotOptimize(
            s->Days("0000AB12CD", "walker", ShiftDay(kLastDay, -34), kLastDay));
        benchmark::DoNotOptimize(
            s->Hours("0000AB12CD", "walker", kLastDay + "00", kLastDay + "23"));
    }
}
BENCHMARK(BM_WindowRowsOnTwoYears)->Unit(benchmark::kMillisecond);

// The window made and drawn on two years, as the tray's entry opens it.
void BM_OpenWindowOnTwoYears(benchmark::State& state) {
    const std::string path = TwoYears();
    for (auto _ : state) {
        ui::CHistoryWindow window(path, kLastDay);
        window.show();
        benchmark::DoNotOptimize(window.grab());
    }
}
BENCHMARK(BM_OpenWindowOnTwoYears)->Unit(benchmark::kMillisecond);

// A week earlier: what the wheel or the button does.
void BM_ScrollAWeek(benchmark::State& state) {
    ui::CHistoryWindow window(TwoYears(), kLastDay);
    window.show();
    int step = -7;
    for (auto _ : state) {
        window.MoveRange(step);
        benchmark::DoNotOptimize(window.grab());
        step = window.ShownDays().empty() ? 7 : step;
    }
}
BENCHMARK(BM_ScrollAWeek)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace podrix

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    CPodrixLogger::Instance()->m_level = 0;  // the benchmark's lines only
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!std::getenv("PODRIX_HISTORY_BENCH_DIR")) std::filesystem::remove_all(podrix::Folder());
    return 0;
}
