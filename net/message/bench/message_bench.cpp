// Round trip of the largest data upload and the peak memory of a log upload, against a service
// on loopback that reads each request and throws it away (so its own memory does not count).
//
//   BM_DataUploadRoundTrip   35 days and 3000 hour records in one DataUpload: time per call and
//                            the request's HTTP body size.
//   BM_LogUploadPeakMemory   two full 60 MiB log files: peak resident memory the upload adds
//                            (VmHWM after resetting it, minus VmRSS before), and its ratio to
//                            the log data.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/logging.h"
#include "foundation/testing/temp_dir.h"
#include "net/message/podrix_message.h"

namespace {

using podrix::testing::TempDir;

// Answers every request with one fixed SOAP answer whose document suits every command used
// here; the request body is only counted.
class SinkService {
public:
    // Binds to loopback with port 0 so the system picks a free port, which getsockname reads back;
    // connections are then served on a separate thread until destruction.
    SinkService() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 4);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    // Run and Serve poll with 50 ms timeouts, which is how they notice m_stop; join then waits for
    // the thread to leave.
    ~SinkService() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/podrix/services/Myservice";
    }
    // Content-Length of the last request body read in full; atomic because the serving thread
    // writes it while the bench thread reads it.
    size_t LastBodyBytes() const { return m_lastBody; }

private:
    void Run() {
        // The inner document travels escaped, as text inside ns1:out, and carries result code 0.
        const std::string doc =
            "&lt;xml&gt;&lt;SequenceID&gt;1&lt;/SequenceID&gt;&lt;ServerVersion&gt;2&lt;/"
            "ServerVersion&gt;&lt;ResultCode&gt;0&lt;/ResultCode&gt;&lt;Message&gt;ok&lt;/"
            "Message&gt;&lt;URL&gt;http://web/&lt;/URL&gt;&lt;/xml&gt;";
        const std::string body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:ns1=\"urn:podrix:service\"><SOAP-ENV:Body><ns1:serviceResponse><ns1:out>" +
            doc + "</ns1:out></ns1:serviceResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
        // Content-Length comes from the built body, so the client reads exactly one answer per
        // request and can reuse the connection.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // Polling with a timeout instead of blocking in accept lets the loop check m_stop
            // regularly.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            // One connection at a time: Serve answers every request on it until the peer closes, a
            // send fails or stop is set.
            Serve(fd, reply);
            ::close(fd);
        }
    }

    void Serve(int fd, const std::string& reply) {
        std::string head;
        // A 64 KiB buffer; body bytes are counted and thrown away, never kept, so the sink's own
        // memory stays flat while a large log arrives.
        char buf[1 << 16];
        while (!m_stop) {
            size_t end;
            // Reads until the blank line that ends the headers; body bytes that came in the same
            // recv are counted toward the body below.
            while ((end = head.find("\r\n\r\n")) == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) {
                    if (m_stop) return;
                    continue;
                }
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                head.append(buf, static_cast<size_t>(n));
            }
            size_t lengthAt = head.find("Content-Length: ");
            // 16 is the length of "Content-Length: ", so "Content-Length: 5120" gives 5120; a
            // missing header means an empty body.
            size_t length = lengthAt == std::string::npos
                                ? 0
                                : std::strtoul(head.c_str() + lengthAt + 16, nullptr, 10);
            // Body bytes already received are everything after the four-byte "\r\n\r\n".
            size_t have = head.size() - end - 4;
            head.clear();
            while (have < length) {
                // Never asks for more than the declared length remaining, so reading stops at the
                // end of this body.
                ssize_t n = ::recv(fd, buf, std::min(sizeof buf, length - have), 0);
                if (n <= 0) return;
                have += static_cast<size_t>(n);
            }
            m_lastBody = length;
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_lastBody{0};
    std::thread m_thread;
};

// Keeps the bench's own log lines out of the terminal, in a folder that outlives every run.
void QuietLog() {
    // Static, so the folder and the files the shared logger keeps open live until the process
    // exits, beyond each benchmark's own TempDir.
    static TempDir dir;
    static const std::string base = dir / "bench.log";
    CPodrixLogger::Instance()->Open(base.c_str(), 2, 1 << 20);
}

CPodrixMessage::Environment Env(const std::string& appDir) {
    CPodrixMessage::Environment env;
    env.appDataDir = appDir;
    env.lookupUrl = "http://127.0.0.1:1/ServerControl/services/ServerControl";
    env.timeouts.connectMs = 5000;
    env.timeouts.ioMs = 60000;
    env.maxResponseBytes = 1 << 20;
    env.osDescription = "Debian GNU/Linux 12 (bookworm) Linux 6.1.0 (x86_64)\n";
    env.systemProxy = [](bool) { return podrix::platform::SystemProxy{}; };
    return env;
}

// Builds the record each upload iteration sends: 35 days and 3000 hour records for type code 4.
podrix::DeviceRecord FullRecord() {
    podrix::DeviceRecord r;
    r.m_DeviceSerial = "0123456789ABCDEF";
    r.m_TypeCode = 4;
    r.m_InitInfo = {70, 65, 8000, "2024/03/05 09:00:00"};
    r.m_LastDayID = 100;
    r.m_LastHourID = 5000;
    char date[16];
    for (int d = 0; d < 35; ++d) {
        // For d below 31 the date is 202401 followed by d+1 in two digits; from 31 on it is
        // overwritten as 202402 followed by d-30, so d=33 gives day 03.
        std::snprintf(date, sizeof date, "202401%02d", d % 31 + 1);
        if (d >= 31) std::snprintf(date, sizeof date, "202402%02d", d - 30);
        podrix::PedDayInfo day;
        day.m_Time = date;
        day.m_StepNumber = 8000 + d;
        day.m_WalkDistance = 5600;
        day.m_WalkTime = 80;
        day.m_CalorieConsumed = 312.25;
        day.m_FatConsumed = 20.5;
        day.m_ExerciseAmount = 4.75;
        day.m_DayPacket = 100 + d;
        r.m_DayList.push_back(day);
    }
    // 3000 hour records over those 35 days: every hour of every day, some hours twice or more.
    for (int i = 0; i < 3000; ++i) {
        const podrix::PedDayInfo& day = r.m_DayList[static_cast<size_t>(i % 35)];
        char key[16];
        // Hour record i belongs to day i % 35 and hour (i / 35) % 24; i / 35 runs 0 to 85, so
        // hours wrap past 23 and repeat: i=875 is day 0 (875 % 35 = 0) and hour 1 (875 / 35 = 25,
        // and 25 % 24 = 1).
        std::snprintf(key, sizeof key, "%s%02d", day.m_Time.c_str(), (i / 35) % 24);
        podrix::PedHourInfo h;
        h.m_HourKey = key;
        h.m_HourValue1 = 523;
        h.m_HourValue2 = 410;
        h.m_HourValue3 = 18;
        h.m_HourValue4 = 2;
        h.m_HourPacket = 5000 + i;
        r.m_HourList.push_back(h);
    }
    return r;
}

void BM_DataUploadRoundTrip(benchmark::State& state) {
    TempDir dir;
    QuietLog();
    SinkService service;
    CPodrixMessage message(Env(dir / "Podrix"));
    message.SetDataEndpoint(service.Url());
    message.SetDeviceSerial(u"0123456789ABCDEF");
    const podrix::DeviceRecord full = FullRecord();
    for (auto _ : state) {
        // Copied on each iteration so every call starts from the full record, whatever UploadData
        // does with it.
        podrix::DeviceRecord r = full;
        podrix::WideString text;
        std::string result = message.UploadData(text, r);
        // "0" is success; anything else marks the run as failed rather than timing a short error
        // path.
        if (result != "0") state.SkipWithError("upload failed");
    }
    // The body size the sink read for the last request, that of the final iteration.
    state.counters["request_bytes"] = static_cast<double>(service.LastBodyBytes());
    state.counters["days"] = 35;
    state.counters["hours"] = 3000;
}
BENCHMARK(BM_DataUploadRoundTrip)->Unit(benchmark::kMillisecond);

// Returns the number after key in /proc/self/status, in kB, or -1 if no line starts with key; key
// includes its colon, the +1 skips one character after it, and strtol skips any further spaces.
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, std::strlen(key), key) == 0)
            return std::strtol(line.c_str() + std::strlen(key) + 1, nullptr, 10);
    }
    return -1;
}

// Writes whole copies of line until at least bytes are written, so the file may overshoot by less
// than one line.
void WriteLog(const std::string& path, long long bytes) {
    std::ofstream out(path, std::ios::binary);
    // Real-looking lines: ASCII, markup characters and GBK text ("用户时区信息：8").
    const std::string line =
        "2024-03-05 09:12:33: [Info]\tDataTime = 20240305 <DayInfo> & more text for the log\r\n"
        "2024-03-05 09:12:33: [Info]\t\xD3\xC3\xBB\xA7\xCA\xB1\xC7\xF8\xD0\xC5\xCF\xA2\xA3\xBA"
        "8\r\n";
    long long written = 0;
    while (written < bytes) {
        out << line;
        written += static_cast<long long>(line.size());
    }
}

void BM_LogUploadPeakMemory(benchmark::State& state) {
    TempDir dir;
    QuietLog();
    const std::string appDir = dir / "Podrix";
    std::filesystem::create_directories(appDir);
    // 62914560 = 60 × 1024 × 1024, so each file holds 60 MiB.
    const long long kLogBytes = 62914560;
    WriteLog(appDir + "/podrix.NewLog.0", kLogBytes);
    WriteLog(appDir + "/podrix.NewLog.1", kLogBytes);
    SinkService service;
    CPodrixMessage message(Env(appDir));
    message.SetDataEndpoint(service.Url());
    message.SetDeviceSerial(u"0123456789ABCDEF");
    double peakMb = 0;
    for (auto _ : state) {
        // Removes the combined file an earlier iteration may have left, so each call starts from
        // the same folder state.
        std::filesystem::remove(appDir + "/podrixAllLog.txt");
        std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current RSS
        long before = StatusKb("VmRSS:");
        if (!message.OnUploadLOG("0123456789ABCDEF", 4)) state.SkipWithError("upload failed");
        long peak = StatusKb("VmHWM:");
        // Growth during the call in kB, turned into MiB; only the last of the two iterations is
        // reported.
        peakMb = static_cast<double>(peak - before) / 1024.0;
    }
    // Two files of 60 MiB each, so logMb is 120 and peak_ratio is the added MiB per MiB of log.
    const double logMb = 2.0 * static_cast<double>(kLogBytes) / (1024.0 * 1024.0);
    state.counters["log_MiB"] = logMb;
    state.counters["peak_added_MiB"] = peakMb;
    state.counters["peak_ratio"] = peakMb / logMb;
    state.counters["request_MiB"] =
        static_cast<double>(service.LastBodyBytes()) / (1024.0 * 1024.0);
}
// Fixed at two iterations, since each one pushes about 120 MiB of log through the upload.
BENCHMARK(BM_LogUploadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
