// Load client for tools/bench/service_upload.sh: N clients, each uploading a full pedometer
// (35 days, 3000 hour records) again and again through the client's own request code and SOAP
// binding, each round with new records, for a fixed time. Prints what was sent and how fast.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/calendar.h"
#include "foundation/codepage.h"
#include "foundation/program_version.h"
#include "net/soap/soap_binding.h"
#include "net/wire/commands.h"

namespace {

using namespace podrix;
using SteadyClock = std::chrono::steady_clock;

// Days since 1970-01-01 to YYYYMMDD (proleptic Gregorian).
std::string DateOf(long days) {
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

// Round `round` of device `serial`: days and hour records no earlier round sent.
DataUploadRequest FullPedometer(const std::string& serial, int round, int days, int hours) {
    DataUploadRequest r;
    r.header = RequestHeader{u"20240315101500", Utf8ToWide(serial), 2};
    const long firstDay =
        static_cast<long>(DaysFromCivil(2000, 1, 1)) + static_cast<long>(round) * days;
    const int perDay = (hours + days - 1) / days;
    for (int i = 0; i < days; ++i) {
        UploadDay d;
        d.datetime = Utf8ToWide(DateOf(firstDay + i));
        d.daypacket = round * days + i;
        d.weight = 60;
        d.stepWidth = 70;
        d.goalStepNum = 10000;
        d.stepNumber = 8000 + i;
        d.walkDistance = 5600;
        d.walkTime = 80;
        d.calorieConsumed = 320.5;
        d.fatConsumed = 26.7;
        d.exerciseAmount = 8.0;
        r.days.push_back(d);
        UploadHourGroup g;
        g.date = d.datetime;
        r.hourGroups.push_back(std::move(g));
    }
    for (int j = 0; j < hours; ++j) {
        int day = j / perDay;
        int slot = (j % perDay) % 24;
        r.hourGroups[static_cast<std::size_t>(day)].slots[static_cast<std::size_t>(slot)].push_back(
            UploadHour{{300 + j % 100, 210, 12, 1}, round * hours + j});
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url;
    std::string prefix = "BENCH";
    int clients = 8, seconds = 30, days = 35, hours = 3000;
    constexpr char kUsage[] =
        "usage: podrix-service-load --url DATA_URL [--clients 8] [--seconds 30] "
        "[--serial-prefix BENCH] [--days 35] [--hours 3000]\n"
        "Devices PREFIX0 .. PREFIX<clients-1> must be bound to an account.\n";
    int exitCode = 0;
    if (podrix::AnswerStandardSwitches(argc, argv, "podrix-service-load", kUsage, true,
                                       &exitCode)) {
        return exitCode;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--url")
            url = argv[i + 1];
        else if (a == "--clients")
            clients = std::atoi(argv[i + 1]);
        else if (a == "--seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (a == "--serial-prefix")
            prefix = argv[i + 1];
        else if (a == "--days")
            days = std::atoi(argv[i + 1]);
        else if (a == "--hours")
            hours = std::atoi(argv[i + 1]);
        else
            return podrix::UsageError("podrix-service-load", "unknown switch '" + a + "'");
    }
    if (argc % 2 == 0) {
        return podrix::UsageError("podrix-service-load",
                                  std::string(argv[argc - 1]) + " needs a value");
    }
    if (url.empty() || clients < 1 || seconds < 1 || days < 1 || hours < 0) {
        std::fprintf(stderr,
                     "usage: podrix-service-load --url DATA_URL [--clients 8] [--seconds 30] "
                     "[--serial-prefix BENCH] [--days 35] [--hours 3000]\n"
                     "Devices PREFIX0 .. PREFIX<clients-1> must be bound to an account.\n");
        return 2;
    }
    std::atomic<long> ok{0}, failed{0};
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    const auto end = SteadyClock::now() + std::chrono::seconds(seconds);
    const auto start = SteadyClock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const std::string serial = prefix + std::to_string(c);
            SoapBinding binding(SoapBindingKind::Data, SoapTimeouts{5000, 60000});
            binding.SetEndpoint(url);
            for (int round = 0; SteadyClock::now() < end; ++round) {
                auto doc = BuildDataUploadRequest(FullPedometer(serial, round, days, hours));
                auto in0 = doc ? EncryptRequest(*doc, Utf8ToWide(serial)) : std::nullopt;
                if (!in0) {
                    ++failed;
                    continue;
                }
                std::string out;
                auto t0 = SteadyClock::now();
                int rc = binding.Service(WideToUtf8(*in0), out);
                auto t1 = SteadyClock::now();
                DataUploadResponse resp;
                if (rc == 0 && ReadDataUploadResponse(Utf8ToWide(out), resp) &&
                    resp.resultCode == 0) {
                    ++ok;
                    latencies[static_cast<std::size_t>(c)].push_back(
                        std::chrono::duration<double, std::milli>(t1 - t0).count());
                } else {
                    ++failed;
                    std::fprintf(stderr, "client %d round %d failed: rc %d result %d %s\n", c,
                                 round, rc, resp.resultCode, binding.LastError().c_str());
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) {
        if (all.empty()) return 0.0;
        return all[std::min(all.size() - 1,
                            static_cast<std::size_t>(p * static_cast<double>(all.size())))];
    };
    std::printf(
        "clients %d seconds %.1f uploads_ok %ld uploads_failed %ld uploads_per_s %.1f "
        "latency_p50_ms %.1f latency_p99_ms %.1f days_sent %ld hours_sent %ld\n",
        clients, elapsed, ok.load(), failed.load(), static_cast<double>(ok.load()) / elapsed,
        pct(0.50), pct(0.99), ok.load() * days, ok.load() * hours);
    return failed.load() == 0 ? 0 : 1;
}
