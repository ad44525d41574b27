// Load client for tools/bench/service_upload.sh: N clients, each uploading a full pedometer
// (3000 hour records, one per hour, under their 125 days) again and again through the client's
// own request code and SOAP binding, each round with new records, for a fixed time. Prints what
// was sent and how fast.
//
// With --cycles N (tools/bench/service_memory.sh) one client runs N sync cycles instead, each a
// bind check, an upload of one new day with its 24 hours, the competition rules and the logs
// of both programs (--log-kib each, --log-growth-kib more every cycle, as whole growing log
// files are sent; new text every cycle), and prints the resident memory of the service (--pid)
// after the cycles listed in --report-at.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // CivilFromDays fills year, month and day through its reference parameters. The buffer is
    // larger than eight digits need, because %04d is only a minimum width.
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

// The days an upload of `days` days and `hours` hour records carries: every hour record is sent
// under its own day, one per hour.
int DaysFor(int days, int hours) {
    // Rounds hours up to whole days. 3000 hours need (3000+23)/24 = 125 days, so the default of 35
    // days becomes 125, while 24 hours with 1 day stays 1.
    return std::max(days, (hours + 23) / 24);
}

// Round `round` of device `serial`: days and hour records no earlier round sent.
DataUploadRequest FullPedometer(const std::string& serial, int round, int days, int hours) {
    DataUploadRequest r;
    r.header = RequestHeader{u"20240315101500", Utf8ToWide(serial), 2};
    days = DaysFor(days, hours);
    // Each round starts right after the previous round's last day. Round 0 begins on 2000-01-01
    // and, with 125 days, round 1 begins 125 days later, so one device never repeats a date.
    const long firstDay =
        static_cast<long>(DaysFromCivil(2000, 1, 1)) + static_cast<long>(round) * days;
    for (int i = 0; i < days; ++i) {
        UploadDay d;
        d.datetime = Utf8ToWide(DateOf(firstDay + i));
        // Day packet numbers continue across rounds in the same way: with 125 days per round,
        // round 2 starts at 250.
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
        // One hour group is added per day in the same order, so hourGroups[d] belongs to day d.
        g.date = d.datetime;
        r.hourGroups.push_back(std::move(g));
    }
    for (int j = 0; j < hours; ++j) {
        // Hour record j goes to day j/24, slot j%24, so with 3000 hours the last record, 2999,
        // lands in day 124, slot 23. DaysFor made enough groups for every j. The first value
        // cycles through 300..399, and the sequence number round*hours+j is new in every round.
        int day = j / 24;
        int slot = j % 24;
        r.hourGroups[static_cast<std::size_t>(day)].slots[static_cast<std::size_t>(slot)].push_back(
            UploadHour{{300 + j % 100, 210, 12, 1}, round * hours + j});
    }
    return r;
}

// The service's resident memory in KiB, from /proc; -1 when unknown.
long ResidentKib(long pid) {
    // Reads /proc/PID/status until the VmRSS line, whose value the kernel gives in kB. Without
    // --pid, pid is 0, no such file exists on Linux, and -1 comes back.
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
    }
    std::fclose(f);
    return kib;
}

// One device's sync cycles against the data binding; false when a call failed.
bool RunCycles(const std::string& url, const std::string& serial, int cycles, int logKib,
               int growthKib, long pid, const std::vector<int>& reportAt) {
    SoapBinding binding(SoapBindingKind::Data, SoapTimeouts{5000, 60000});
    binding.SetEndpoint(url);
    const std::u16string wideSerial = Utf8ToWide(serial);
    // Encrypts the built document for this serial and posts it. A document that could not be
    // built, a failed encryption, a transport error, or a response without a ResultCode element
    // beginning with 0 each stop the run with a message.
    auto call = [&](const std::optional<std::u16string>& doc, int cycle, const char* what) {
        auto in0 = doc ? EncryptRequest(*doc, wideSerial) : std::nullopt;
        std::string out;
        if (!in0 || binding.Service(WideToUtf8(*in0), out) != 0 ||
            out.find("<ResultCode>0") == std::string::npos) {
            std::fprintf(stderr, "cycle %d: %s failed: %s\n", cycle, what,
                         binding.LastError().c_str());
            return false;
        }
        return true;
    };
    // Cycles count from 1, and the cycle number doubles as the round with one day of 24 hours.
    // Cycle 1 thus sends 2000-01-02, and each later cycle the next new day.
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        BindingQueryRequest query;
        query.header = RequestHeader{u"20240315101500", wideSerial, 2};
        if (!call(BuildBindingQueryRequest(query), cycle, "BindingQuery")) return false;
        if (!call(BuildDataUploadRequest(FullPedometer(serial, cycle, 1, 24)), cycle, "DataUpload"))
            return false;
        GetCompetitionRuleRequest rules;
        rules.header = query.header;
        if (!call(BuildGetCompetitionRuleRequest(rules), cycle, "GetCompetitionRule")) return false;
        for (const char16_t* program : {u"podrix", u"podrixCOM"}) {
            LogCommitRequest log;
            log.header = query.header;
            log.systemDesc = program;
            std::u16string line = u"2024-03-15 10:15:00: [Info]\tcycle " +
                                  Utf8ToWide(std::to_string(cycle)) + u" of " + program + u"\r\n";
            // logData.size() counts UTF-16 units, and the loop adds whole lines until that target
            // is reached. With --log-kib 512 and --log-growth-kib 64, cycle 3 fills at least
            // (512+64*3)*1024 = 720896 units.
            const std::size_t bytes =
                (static_cast<std::size_t>(logKib) + static_cast<std::size_t>(growthKib) * cycle) *
                1024;
            while (log.logData.size() < bytes) log.logData += line;
            if (!call(BuildLogCommitRequest(log), cycle, "LogCommit")) return false;
        }
        if (std::find(reportAt.begin(), reportAt.end(), cycle) != reportAt.end()) {
            // Flushed at once so a script reading through a pipe sees each report as its cycle
            // ends.
            std::printf("cycle %d service_rss_kib %ld\n", cycle, ResidentKib(pid));
            std::fflush(stdout);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url;
    std::string prefix = "BENCH";
    int clients = 8, seconds = 30, days = 35, hours = 3000;
    int cycles = 0, logKib = 512, growthKib = 0;
    long pid = 0;
    std::vector<int> reportAt;
    constexpr char kUsage[] =
        "usage: podrix-service-load --url DATA_URL [--clients 8] [--seconds 30] "
        "[--serial-prefix BENCH] [--days 35] [--hours 3000]\n"
        "       podrix-service-load --url DATA_URL --cycles N [--log-kib 512]\n"
        "                           [--log-growth-kib 0] [--pid PID]\n"
        "                           [--report-at C1,C2,...] [--serial-prefix BENCH]\n"
        "Devices PREFIX0 .. PREFIX<clients-1> must be bound to an account.\n";
    int exitCode = 0;
    // When this reports the arguments as answered, its exit code is returned as is.
    if (podrix::AnswerStandardSwitches(argc, argv, "podrix-service-load", kUsage, true,
                                       &exitCode)) {
        return exitCode;
    }
    // Switches are read as name-value pairs. A final switch without its value is not visited here
    // and is caught by the parity check below.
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
        else if (a == "--cycles")
            cycles = std::atoi(argv[i + 1]);
        else if (a == "--log-kib")
            logKib = std::atoi(argv[i + 1]);
        else if (a == "--log-growth-kib")
            growthKib = std::atoi(argv[i + 1]);
        else if (a == "--pid")
            pid = std::atol(argv[i + 1]);
        else if (a == "--report-at") {
            // Comma-separated numbers: "10,50,100" yields 10, 50 and 100, because atoi stops at
            // each comma. An empty field yields 0.
            for (const char* p = argv[i + 1]; *p;) {
                reportAt.push_back(std::atoi(p));
                p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : p + std::strlen(p);
            }
        } else
            return podrix::UsageError("podrix-service-load", "unknown switch '" + a + "'");
    }
    // An even argc means an odd number of arguments, so the last switch lacks its value: "--url X
    // --seconds" is refused.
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
    if (cycles > 0) {
        // Cycle mode drives only device PREFIX0. Log size is at least 1 KiB and growth is never
        // negative.
        return RunCycles(url, prefix + "0", cycles, std::max(1, logKib), std::max(0, growthKib),
                         pid, reportAt)
                   ? 0
                   : 1;
    }
    std::atomic<long> ok{0}, failed{0};
    // Each thread appends only to its own latency vector, so no lock is needed. The two counters
    // are shared by all threads and therefore atomic.
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    const auto end = SteadyClock::now() + std::chrono::seconds(seconds);
    const auto start = SteadyClock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const std::string serial = prefix + std::to_string(c);
            SoapBinding binding(SoapBindingKind::Data, SoapTimeouts{5000, 60000});
            binding.SetEndpoint(url);
            // A round starts only before the deadline, so the last upload may end after it.
            // elapsed is measured after all joins and includes that overrun.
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
                // Only successful uploads are timed. A failure is counted and printed with the
                // transport code, the result code and the binding's last error.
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
    // Picks by index after sorting. With 200 samples, p50 is element 100 and p99 element 198. The
    // min keeps high p in range, and no samples gives 0.
    auto pct = [&](double p) {
        if (all.empty()) return 0.0;
        return all[std::min(all.size() - 1,
                            static_cast<std::size_t>(p * static_cast<double>(all.size())))];
    };
    // Days and hours sent are derived from the successful uploads only. With the defaults, 10
    // successes report 1250 days and 30000 hours.
    std::printf(
        "clients %d seconds %.1f uploads_ok %ld uploads_failed %ld uploads_per_s %.1f "
        "latency_p50_ms %.1f latency_p99_ms %.1f days_sent %ld hours_sent %ld\n",
        clients, elapsed, ok.load(), failed.load(), static_cast<double>(ok.load()) / elapsed,
        pct(0.50), pct(0.99), ok.load() * DaysFor(days, hours), ok.load() * hours);
    return failed.load() == 0 ? 0 : 1;
}
