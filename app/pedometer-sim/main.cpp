// pedometer-sim: a virtual pedometer on a pseudo-terminal, registered like a plugged USB serial
// port. Prints "<port text> <device path>" once ready; SIGTERM or SIGINT pulls it out.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "device/testing/pedometer_sim.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "foundation/program_version.h"

namespace {

// "QS510, QS530, ... or QS543", the default marked.
std::string ModelChoices() {
    // The default mark follows whatever model a default-built PedometerConfig carries, not a name
    // fixed here; when no table entry equals it, no entry gets "(default)".
    const std::string defaultModel = podrix::sim::PedometerConfig{}.model;
    std::string text;
    const std::size_t count = std::size(podrix::kModelTable);
    for (std::size_t i = 0; i < count; ++i) {
        // Nothing goes before the first name, " or " before the last and ", " before the others.
        // With three entries A, B, C: i=1 adds ", ", i=2 (i+1 == 3) adds " or ", giving "A, B or
        // C"; a table of one entry gets no separator.
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += podrix::kModelTable[i].name;
        if (defaultModel == podrix::kModelTable[i].name) text += " (default)";
    }
    return text;
}

// The usage text is split in two so the --model line, built at run time from the model table, can
// sit between the head and the tail; its "  --model NAME          " prefix matches the column
// where the tail's descriptions start.
const char kUsageHead[] = "usage: pedometer-sim [options]\n";
const char kUsageTail[] =
    "  --serial TEXT         device serial, 1-24 letters and digits (default from model and seed)\n"
    "  --days N              days of history before today, 0-3650 (default 35; 125 fills both\n"
    "                        rings: 35 days and 3000 hours)\n"
    "  --seed N              seed of the generated steps (default 1)\n"
    "  --port COMn           port text to register (default: lowest free from COM3)\n"
    "  --friendly-name TEXT  description; the friendly name is \"TEXT (COMn)\"\n"
    "                        (default \"Silicon Labs CP210x USB to UART Bridge\")\n"
    "  --baud N              emulated line speed (default 115200)\n"
    "  --no-throttle         answer at full speed instead of the line speed\n"
    "  --hw-code TEXT        hardware code in the type text (default per model; none: no code)\n"
    "  --weight N --stride N --goal N --d1 N   initial settings (60, 70, 10000, 0)\n"
    "  --warranty YYYY/MM/DD warranty date (default two years after the first day)\n"
    "  --garble-every N      flip a byte in every Nth answer frame\n"
    "  --drop-every N        drop every Nth answer frame\n"
    "  --slow-every N        delay every Nth answer frame by --slow-ms (default 3000)\n"
    "  --noise-every N       send --noise-bytes (default 16) random bytes before every Nth frame\n"
    "  --truncate-every N    send only the first half of every Nth frame\n"
    "  --overlong-every N    give every Nth frame a header claiming an oversized length\n"
    "  --repeat-every N      send every Nth answer frame twice, as a retransmitting bridge does\n"
    "  --unplug-after BYTES  pull out after sending this many bytes\n"
    "  --refuse-writes N     refuse the first N setting writes (settings, targets, D1)\n"
    "  --state-file FILE     load the pedometer from FILE when it exists (the switches that\n"
    "                        shape a new one are then not used); save it there when pulled out\n"
    "  --advance-clock Nh|Nd move the clock on by N hours or days at the start, recording the\n"
    "                        steps of the time in between (N 1-87600 hours, 1-3650 days)\n"
    "  --verbose             log to standard output after the ready line\n"
    "  --help, --version     this text, the program's version\n";

std::string Usage() {
    return std::string(kUsageHead) + "  --model NAME          " + ModelChoices() + "\n" +
           kUsageTail;
}

// Sets out only when the whole text is a decimal number within [min, max], and leaves it unchanged
// otherwise. errno is cleared first because strtoll only sets it on overflow. "12x" fails on *end,
// "" fails on end == text, and a value past long long fails on ERANGE.
bool ParseNumber(const char* text, long long min, long long max, long long& out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace

// Parses the switches, blocks the stop signals, starts the pedometer, prints the ready line, waits
// for a signal or an unplug, then stops and saves. Exit codes: 2 for a bad switch value, 1 when
// Start or SaveState fails, 0 otherwise.
int main(int argc, char** argv) {
    podrix::sim::SimOptions opt;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as this switch's value by advancing i, so the outer loop does
        // not read it as a switch. A switch in last place exits with 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pedometer-sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // The message names the allowed range, for example "--days: 'x' is not a number from 0 to
        // 3650".
        auto number = [&](long long min, long long max) -> long long {
            const char* v = value();
            long long n = 0;
            if (!ParseNumber(v, min, max, n)) {
                std::fprintf(stderr, "pedometer-sim: %s: '%s' is not a number from %lld to %lld\n",
                             a.c_str(), v, min, max);
                std::exit(2);
            }
            return n;
        };
        // Help and version end the run at once, so later switches are not parsed and earlier ones
        // have no effect.
        if (a == "--help" || a == "-h") {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        } else if (a == "--version") {
            podrix::PrintVersion("pedometer-sim");
            return 0;
        } else if (a == "--model") {
            // Model, serial and warranty texts are not checked here, so a refusal of them can only
            // come from sim.Start, which exits with 1.
            opt.device.model = value();
        } else if (a == "--serial") {
            opt.device.serial = value();
        } else if (a == "--days") {
            opt.device.days = static_cast<int>(number(0, 3650));
        } else if (a == "--seed") {
            // The upper bound is the largest long long, because ParseNumber is signed; no negative
            // seed is accepted.
            opt.device.seed = static_cast<std::uint64_t>(number(0, 0x7FFFFFFFFFFFFFFFLL));
        } else if (a == "--port") {
            const char* v = value();
            // A return of zero or below means the text is not COMn, so a bare "5" is refused here
            // with exit 2.
            opt.portNumber = podrix::platform::ParsePortText(v);
            if (opt.portNumber <= 0) {
                std::fprintf(stderr, "pedometer-sim: --port: '%s' is not COMn\n", v);
                return 2;
            }
        } else if (a == "--friendly-name") {
            opt.description = value();
        } else if (a == "--baud") {
            opt.baud = static_cast<int>(number(300, 4000000));
        } else if (a == "--no-throttle") {
            opt.throttle = false;
        } else if (a == "--hw-code") {
            opt.device.hardwareCode = value();
        } else if (a == "--weight") {
            opt.device.weight = static_cast<int>(number(1, 300));
        } else if (a == "--stride") {
            opt.device.stride = static_cast<int>(number(1, 300));
        } else if (a == "--goal") {
            opt.device.goal = static_cast<int>(number(1, 200000));
        } else if (a == "--d1") {
            opt.device.d1 = static_cast<int>(number(0, 255));
        } else if (a == "--warranty") {
            opt.device.warranty = value();
        } else if (a == "--garble-every") {
            // Each fault count accepts 0 up to one million.
            opt.faults.garbleEvery = static_cast<int>(number(0, 1000000));
        } else if (a == "--drop-every") {
            opt.faults.dropEvery = static_cast<int>(number(0, 1000000));
        } else if (a == "--refuse-writes") {
            opt.faults.refuseWrites = static_cast<int>(number(0, 1000000));
        } else if (a == "--slow-every") {
            opt.faults.slowEvery = static_cast<int>(number(0, 1000000));
        } else if (a == "--slow-ms") {
            opt.faults.slowMs = static_cast<int>(number(0, 600000));
        } else if (a == "--noise-every") {
            opt.faults.noiseEvery = static_cast<int>(number(0, 1000000));
        } else if (a == "--noise-bytes") {
            opt.faults.noiseBytes = static_cast<int>(number(0, 4096));
        } else if (a == "--truncate-every") {
            opt.faults.truncateEvery = static_cast<int>(number(0, 1000000));
        } else if (a == "--overlong-every") {
            opt.faults.overlongEvery = static_cast<int>(number(0, 1000000));
        } else if (a == "--repeat-every") {
            opt.faults.repeatEvery = static_cast<int>(number(0, 1000000));
        } else if (a == "--unplug-after") {
            // The byte limit reaches 2^40, which is 1099511627776 bytes.
            opt.faults.unplugAfterBytes = number(0, 1LL << 40);
        } else if (a == "--state-file") {
            opt.stateFile = value();
            // An empty value passes value() and must be refused here.
            if (opt.stateFile.empty()) {
                std::fprintf(stderr, "pedometer-sim: --state-file needs a file name\n");
                return 2;
            }
        } else if (a == "--advance-clock") {
            const std::string v = value();
            // The unit is the last character, or '\0' for an empty value, which the unit test
            // below refuses. "2d" gives unit 'd', n = 2 and 172800 seconds. "5" is refused on its
            // unit, "0d" on the minimum of 1, and "3w" on its unit.
            const char unit = v.empty() ? '\0' : v.back();
            long long n = 0;
            const long long most = unit == 'd' ? 3650 : 87600;
            if ((unit != 'h' && unit != 'd') ||
                !ParseNumber(v.substr(0, v.size() - 1).c_str(), 1, most, n)) {
                std::fprintf(stderr,
                             "pedometer-sim: --advance-clock: '%s' is not Nh (1-87600) or Nd "
                             "(1-3650)\n",
                             v.c_str());
                return 2;
            }
            opt.advanceSeconds = n * (unit == 'd' ? 86400 : 3600);
        } else if (a == "--verbose") {
            verbose = true;
        } else {
            return podrix::UsageError("pedometer-sim", "unknown option '" + a + "'");
        }
    }
    // Standard output carries the ready line for scripts; the log stays quiet unless asked.
    if (!verbose) CPodrixLogger::Instance()->m_level = -1;

    // Signals are taken by sigtimedwait below, never by the serving thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The mask must be set before sim starts any thread, because new threads inherit it; without
    // this, a SIGTERM could reach a thread that has not blocked it, and the default action would
    // end the process without SaveState.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    podrix::sim::PedometerSim sim(opt);
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "pedometer-sim: %s\n", error.c_str());
        return 1;
    }
    // The ready line is "<port text> <device path>", for example "COM21 /dev/pts/4". The flush is
    // needed because standard output is fully buffered when it is a pipe, and a script reading it
    // would otherwise wait.
    std::printf("%s %s\n", sim.PortText().c_str(), sim.DevicePath().c_str());
    std::fflush(stdout);

    // sigtimedwait returns the signal number (> 0) when one arrives and -1 on timeout or
    // interruption. The 200 ms tick lets an unplug caused by a fault switch end the loop within
    // about that time.
    const timespec tick{0, 200 * 1000 * 1000};
    while (!sim.Unplugged()) {
        if (sigtimedwait(&signals, nullptr, &tick) > 0) break;
    }
    // The state is saved only after serving has stopped. A save failure still exits with 1.
    sim.Stop();
    if (!sim.SaveState(&error)) {
        std::fprintf(stderr, "pedometer-sim: cannot save the state: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
