// podrix-service: the project's reference service. Serves both SOAP bindings on loopback until
// SIGTERM or SIGINT, or runs one admin command on its database.
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/logging.h"
#include "foundation/program_version.h"
#include "service/admin_commands.h"
#include "service/service_settings.h"
#include "service/soap_server.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(
        to,
        "usage: podrix-service [--listen HOST:PORT] [--db FILE] [--log FILE] [--workers N]\n"
        "                      [--max-body BYTES] [--io-timeout-ms MS] [--idle-timeout-ms MS]\n"
        "                      [--header-timeout-ms MS] [--max-peer-connections N]\n"
        "       podrix-service [--db FILE] [--log FILE] COMMAND ARGS...\n"
        "       podrix-service --help | --version\n"
        "Serves until SIGTERM or SIGINT; prints one line with its addresses once ready.\n"
        "Defaults: --listen 127.0.0.1:8090, --db podrix-service.db, --log <db>.log\n"
        "Admin commands:\n%s",
        podrix::service::AdminUsage());
}

bool ParseListen(const std::string& text, std::string* host, int* port) {
    // Splits at the last colon, so a bracketed IPv6 host works: "[::1]:8090" gives host ::1 and
    // port 8090. A bare ":8090" is refused, and the port must be digits up to 65535.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    char* end = nullptr;
    long p = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || end == text.c_str() + colon + 1 || p < 0 || p > 65535) return false;
    *host = h;
    *port = static_cast<int>(p);
    return true;
}

// The database holds password hashes and the log verification codes: only the service's own
// user may read them, whatever umask it was started with. Files made earlier by a laxer
// umask lose what other users were given.
void KeepFilesPrivate(const std::vector<std::string>& paths) {
    ::umask(::umask(0) | 077);
    // Existing files that give other users any access lose those bits, for example 0644 becomes
    // 0640. Only a path that is itself a regular file is changed, and missing files are skipped.
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRWXO) != 0)
            ::chmod(path.c_str(), st.st_mode & 07770);
    }
}

bool ParseNumber(const std::string& text, long long min, long long* value) {
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // text.empty() is tested on its own, because strtoll leaves end at the start of an empty
    // string, where *end is already the terminator.
    if (text.empty() || *end != '\0' || v < min) return false;
    *value = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace podrix::service;
    // Every request passes through several buffers as large as its body (up to the body limit).
    // glibc would keep a heap per worker thread and raise its mapping threshold after each
    // large free, so the service's memory grew with every cycle served. Large buffers are
    // mapped and returned at once, and the workers share few heaps.
    ::mallopt(M_ARENA_MAX, 2);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    ServerOptions options;
    // The settings give the defaults, and the switches parsed afterwards override them.
    options.workers = static_cast<int>(kWorkers.IntValue());
    options.maxBody = kMaxBody.IntValue();
    options.ioTimeoutMs = static_cast<int>(kIoTimeoutMs.IntValue());
    options.idleTimeoutMs = static_cast<int>(kIdleTimeoutMs.IntValue());
    options.headerTimeoutMs = static_cast<int>(kHeaderTimeoutMs.IntValue());
    options.maxPeerConnections = static_cast<int>(kMaxPeerConnections.IntValue());
    options.dataPath = kDataPath.Value();
    options.publicDataUrl = kPublicDataUrl.Value();
    options.maxConnections = static_cast<int>(kMaxConnections.IntValue());
    std::string db = "podrix-service.db";
    std::string log;
    std::vector<std::string> command;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the switch's value and advances i past it. It fails when the
        // switch comes last.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        long long n = 0;
        // Once an admin command name is seen, every later argument belongs to the command, even
        // one that looks like a service switch, so service switches must come before it.
        if (!command.empty()) {
            command.push_back(arg);
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            podrix::PrintVersion("podrix-service");
            return 0;
        } else if (arg == "--listen") {
            if (!value(&v) || !ParseListen(v, &options.host, &options.port)) {
                return podrix::UsageError("podrix-service", "--listen needs HOST:PORT");
            }
        } else if (arg == "--db") {
            if (!value(&db)) return podrix::UsageError("podrix-service", "--db needs FILE");
        } else if (arg == "--log") {
            if (!value(&log)) return podrix::UsageError("podrix-service", "--log needs FILE");
        } else if (arg == "--workers" || arg == "--max-body" || arg == "--io-timeout-ms" ||
                   arg == "--idle-timeout-ms" || arg == "--header-timeout-ms" ||
                   arg == "--max-peer-connections") {
            if (!value(&v) || !ParseNumber(v, 1, &n)) {
                return podrix::UsageError("podrix-service", arg + " needs a positive number");
            }
            if (arg == "--workers") options.workers = static_cast<int>(n);
            if (arg == "--max-body") options.maxBody = n;
            if (arg == "--io-timeout-ms") options.ioTimeoutMs = static_cast<int>(n);
            if (arg == "--idle-timeout-ms") options.idleTimeoutMs = static_cast<int>(n);
            if (arg == "--header-timeout-ms") options.headerTimeoutMs = static_cast<int>(n);
            if (arg == "--max-peer-connections") options.maxPeerConnections = static_cast<int>(n);
        } else if (IsAdminCommand(arg)) {
            command.push_back(arg);
        } else {
            return podrix::UsageError("podrix-service", "unknown argument '" + arg + "'");
        }
    }
    // The data path must be absolute and must differ from kLookupPath.
    if (options.dataPath.empty() || options.dataPath[0] != '/' || options.dataPath == kLookupPath) {
        std::fprintf(stderr,
                     "podrix-service: SERVICE_DATA_PATH must be a path other than the lookup's\n");
        return 2;
    }

    if (log.empty()) log = db + ".log";
    // Runs before the logger and the store open, so any files they create afterwards already fall
    // under the tightened umask.
    KeepFilesPrivate({db, db + "-wal", db + "-shm", log + ".0", log + ".1"});
    if (!options.publicDataUrl.empty() && UrlBase(options.publicDataUrl).empty()) {
        std::fprintf(stderr,
                     "podrix-service: SERVICE_PUBLIC_DATA_URL must be an http:// or https:// "
                     "address, not \"%s\"\n",
                     options.publicDataUrl.c_str());
        return 2;
    }
    CPodrixLogger::Instance()->Open(log.c_str(), 2, 10 * 1024 * 1024);

    std::string error;
    auto store = ServiceStore::Open(db, &error);
    if (!store) {
        std::fprintf(stderr, "podrix-service: %s: %s\n", db.c_str(), error.c_str());
        podrix::LogMajor("database %s: %s", db.c_str(), error.c_str());
        return 1;
    }
    // An admin command runs on the opened store and exits with its code. No server starts and no
    // signals are touched.
    if (!command.empty()) return RunAdminCommand(*store, command, std::cout, std::cerr);

    // Signals are taken by sigwait below, so every thread started from here on blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The mask is set before SoapServer starts its threads, which inherit it, so SIGTERM and
    // SIGINT go only to the sigwait below. Ignoring SIGPIPE makes a write to a closed connection
    // return an error instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    SoapServer server(options, *store);
    if (!server.Start(&error)) {
        std::fprintf(stderr, "podrix-service: %s\n", error.c_str());
        podrix::LogMajor("%s", error.c_str());
        return 1;
    }
    std::printf("podrix-service ready: lookup %s data %s\n", server.LookupUrl().c_str(),
                server.DataUrl().c_str());
    std::fflush(stdout);

    int signal = 0;
    // Waits here until one of the two signals arrives; Stop then runs on this thread.
    sigwait(&signals, &signal);
    podrix::LogInfo("signal %d: stopping", signal);
    server.Stop();
    return 0;
}
