// Helpers for the service tests: requests built and read with the client's own wire code, and
// the real podrix-service program started on loopback in a temporary folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/testing/temp_dir.h"
#include "net/soap/soap_binding.h"
#include "net/testing/upload_day.h"
#include "net/wire/commands.h"

extern char** environ;

namespace podrix::service::testing {

inline RequestHeader Header(const std::string& serial, int model = 2) {
    return RequestHeader{u"20240315101500", Utf8ToWide(serial), model};
}

// Encrypts a request document for `serial` as the client does; the wrapper text in UTF-8.
inline std::string Wrap(const std::optional<std::u16string>& document, const std::string& serial) {
    if (!document) return std::string();
    auto wrapped = EncryptRequest(*document, Utf8ToWide(serial));
    return wrapped ? WideToUtf8(*wrapped) : std::string();
}

inline UploadDay Day(const std::string& date, int packet, int steps) {
    return podrix::testing::SampleUploadDay(date, packet, steps);
}

// An upload of `days` consecutive days from `firstDate` (YYYYMMDD in one month) with
// `perHour` records in each of the hours 8 to 8 + hoursPerDay - 1.
inline DataUploadRequest Upload(const std::string& serial, const std::string& firstDate, int days,
                                int hoursPerDay = 3, int perHour = 1) {
    DataUploadRequest r;
    r.header = Header(serial, 2);
    int day0 = std::stoi(firstDate.substr(6, 2));
    int hourPacket = 100;
    for (int i = 0; i < days; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%s%02d", firstDate.substr(0, 6).c_str(),
                      (day0 + i) % 100);
        r.days.push_back(Day(date, 10 + i, 5000 + i));
        UploadHourGroup g;
        g.date = Utf8ToWide(date);
        for (int h = 0; h < hoursPerDay; ++h) {
            for (int k = 0; k < perHour; ++k) {
                g.slots[(8 + h) % 24].push_back(UploadHour{{100 + h, 70 + h, 2, 1}, hourPacket++});
            }
        }
        r.hourGroups.push_back(std::move(g));
    }
    return r;
}

// One running podrix-service.
class ServiceProcess {
public:
    explicit ServiceProcess(const std::string& folder, std::vector<std::string> extraArgs = {},
                            std::vector<std::string> env = {})
        : m_db(folder + "/service.db"), m_log(folder + "/service.log") {
        std::vector<std::string> args = {Binary(), "--listen", "127.0.0.1:0", "--db",
                                         m_db,     "--log",    m_log};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        // The first entry of a name wins, so overridden names are left out of the inherited ones.
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool overridden = false;
            for (const std::string& o : env) {
                if (entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0)
                    overridden = true;
            }
            if (!overridden) envStrings.push_back(entry);
        }
        envStrings.insert(envStrings.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_stdout = out[0];
        // The address line comes once the service is ready; a service that does not start
        // within 20 seconds has failed.
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_stdout, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            ssize_t n = ::read(m_stdout, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        m_readyLine = line.substr(0, line.find('\n'));
        std::size_t l = m_readyLine.find(" lookup ");
        std::size_t d = m_readyLine.find(" data ");
        if (l != std::string::npos && d != std::string::npos) {
            m_lookupUrl = m_readyLine.substr(l + 8, d - l - 8);
            m_dataUrl = m_readyLine.substr(d + 6);
        }
    }
    ~ServiceProcess() {
        Stop();
        if (m_stdout >= 0) ::close(m_stdout);
    }

    static std::string Binary() { return std::string(PODRIX_BIN_DIR) + "/podrix-service"; }

    bool Ready() const { return !m_dataUrl.empty(); }
    const std::string& ReadyLine() const { return m_readyLine; }
    const std::string& LookupUrl() const { return m_lookupUrl; }
    const std::string& DataUrl() const { return m_dataUrl; }
    std::string BaseUrl() const { return m_dataUrl.substr(0, m_dataUrl.find('/', 7)); }
    const std::string& Db() const { return m_db; }
    std::string Log() const { return podrix::testing::ReadFile(m_log + ".0"); }

    // SIGTERM and wait; the exit status (-1 when it did not end normally).
    int Stop() {
        if (m_pid <= 0) return m_exit;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_exit;
    }

    // SIGTERM and wait at most `boundMs` (then SIGKILL); the exit status, -1 when it did not end
    // normally in time. The bound only keeps a test from hanging.
    int StopWithin(int boundMs) {
        if (m_pid <= 0) return m_exit;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        pid_t done = 0;
        while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            ::poll(nullptr, 0, 20);
        }
        if (done != m_pid) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return m_exit = -1;
        }
        m_pid = -1;
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_exit;
    }

    // Runs an admin command on this service's database; the exit code, stdout in `out`.
    int Admin(const std::vector<std::string>& command, std::string* out = nullptr) const {
        return RunAdmin(m_db, command, out);
    }

    static int RunAdmin(const std::string& db, const std::vector<std::string>& command,
                        std::string* out) {
        std::string cmd = "'" + Binary() + "' --db '" + db + "' --log '" + db + ".admin.log'";
        for (const std::string& c : command) cmd += " '" + c + "'";
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return -1;
        std::string text;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        int status = ::pclose(p);
        if (out) *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // One call on the data binding (or the lookup binding); the answer text, empty on failure.
    std::string CallData(std::string in0) const {
        return Call(SoapBindingKind::Data, m_dataUrl, std::move(in0));
    }
    std::string CallLookup(std::string in0) const {
        return Call(SoapBindingKind::Lookup, m_lookupUrl, std::move(in0));
    }
    static std::string Call(SoapBindingKind kind, const std::string& url, std::string in0) {
        SoapBinding binding(kind, SoapTimeouts{5000, 20000});
        binding.SetEndpoint(url);
        std::string out;
        if (binding.Service(std::move(in0), out) != 0) return std::string();
        return out;
    }

private:
    std::string m_db, m_log;
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_exit = -1;
    std::string m_readyLine, m_lookupUrl, m_dataUrl;
};

}  // namespace podrix::service::testing
