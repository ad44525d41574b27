// The account forms at the terminal with the real programs: the reference service on loopback,
// the reader program, `podrix --headless` on a pseudo-terminal (so it asks, as it does a
// person), and virtual pedometers served from this process. Each test answers the questions
// podrix prints ("ask ...") and then looks at what the service stored.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/podrix/tests/system_fixture.h"
#include "device/testing/pedometer_sim.h"
#include "platform/peer_window.h"

extern char** environ;

namespace podrix {
namespace {

using testing::Bin;
using testing::kCycleMs;

// A program whose standard input, output and error are a pseudo-terminal: it sees a person at
// a terminal. Output comes back line by line (the terminal's CR dropped); Type sends a line.
class TerminalProcess {
public:
    ~TerminalProcess() { Stop(); }

    bool Start(const std::vector<std::string>& argv) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return false;
        const char* slave = ::ptsname(m_master);
        if (slave == nullptr) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, slave, O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, args[0], &actions, &attr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) {
            m_pid = -1;
            return false;
        }
        ::fcntl(m_master, F_SETFL, O_NONBLOCK);
        return true;
    }

    // The next line holding `text`, waiting at most `timeoutMs`.
    std::optional<std::string> WaitForText(const std::string& text, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (m_next < m_lines.size()) {
                const std::string& line = m_lines[m_next++];
                if (line.find(text) != std::string::npos) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !ReadMore(static_cast<int>(left))) return std::nullopt;
        }
    }

    void Type(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(m_master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "could not type " << line;
        }
    }

    // The terminal's end-of-input character (Ctrl-D) at the start of a line.
    void TypeEndOfInput() {
        const char eof = '\x04';
        if (::write(m_master, &eof, 1) != 1) ADD_FAILURE() << "could not type Ctrl-D";
    }

    void Signal(int sig) {
        if (m_pid > 0) ::kill(m_pid, sig);
    }

    // The exit status, or -1 when it still runs after `timeoutMs`.
    int Wait(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            ReadMore(0);
            if (Reap()) return m_status;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void Stop() {
        if (m_pid > 0 && !Reap()) {
            ::kill(m_pid, SIGTERM);
            if (Wait(5000) < 0) {
                ::kill(m_pid, SIGKILL);
                int status = 0;
                ::waitpid(m_pid, &status, 0);
                m_pid = -1;
            }
        }
        if (m_master >= 0) {
            ReadMore(0);
            ::close(m_master);
            m_master = -1;
        }
    }

    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    bool ReadMore(int timeoutMs) {
        if (m_master < 0) return false;
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return true;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] == '\r') continue;
                    if (buf[i] == '\n') {
                        m_lines.push_back(m_partial);
                        m_partial.clear();
                    } else {
                        m_partial += buf[i];
                    }
                }
                continue;
            }
            // EIO: every holder of the terminal's other side has gone.
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    bool Reap() {
        if (m_pid <= 0) return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
            return true;
        }
        return false;
    }

    int m_master = -1;
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_partial;
    std::vector<std::string> m_lines;
    size_t m_next = 0;
};

class AccountSystemTest : public testing::SystemFixture<TerminalProcess> {
protected:
    void StartPodrix(std::vector<std::string> extra) {
        std::vector<std::string> argv = {Bin("podrix"), "--headless", "--once"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_podrix.Start(argv));
        ASSERT_TRUE(m_podrix.WaitForText("animation", 10000)) << "podrix did not start";
    }

    // Waits for the question "ask <what>..." and answers it.
    void Answer(const std::string& what, const std::string& answer) {
        ASSERT_TRUE(m_podrix.WaitForText("ask " + what, kCycleMs))
            << "not asked " << what << "; podrix said:\n"
            << Said();
        m_podrix.Type(answer);
    }

    // A pedometer of anna (its days uploaded) that bert takes over with the data answer
    // `answer` ("1" 覆盖, "2" 明日生效).
    int RebindToBert(const std::string& answer) {
        int status = -2;
        RebindSteps(answer, status);
        return status;
    }
    void RebindSteps(const std::string& answer, int& status) {
        StartService();
        Admin({"add-user", "anna", "13000000001"});
        Admin({"add-user", "bert", "13000000002"});
        Admin({"bind", kSerial, "anna"});
        StartReader();
        StartPodrix({"--change-account"});
        Plug(kSerial, 7);
        ASSERT_TRUE(m_podrix.WaitForText("cycle finished", kCycleMs)) << Said();
        ASSERT_EQ(Dump(kSerial).value("dayCount", -1), 7) << "anna's upload";
        Answer("您确定更换帐号吗", "y");
        Answer("选择帐号", "2");
        Answer("登录帐号", "bert");
        Answer("密    码", "000002");  // the mobile number's last six digits
        Answer("数据归属: 1 覆盖", answer);
        status = m_podrix.Wait(kCycleMs);
    }

    static std::string Today8() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y%m%d", &local);
        return text;
    }

    static constexpr char kSerial[] = "054100000031";
};

TEST_F(AccountSystemTest, FreshPedometerIsRegisteredWithTheTextedCodeAndItsRecordsGoToTheNewUser) {
    StartService();
    StartReader();
    StartPodrix({});
    const std::string serial = "054100000021";
    Plug(serial, 7);
    ASSERT_TRUE(m_podrix.WaitForText("box 162 kind 1", kCycleMs)) << Said();
    Answer("选择帐号", "");  // Enter: "注 册 新 账 号", the default
    Answer("用户名", "ab");  // too short: refused on leaving the field, asked again
    ASSERT_TRUE(m_podrix.WaitForText("box 165 kind 2", 10000)) << Said();
    Answer("用户名", "走路的人");
    Answer("手机号码", "13711112222");
    ASSERT_TRUE(m_podrix.WaitForText("small box 176", 10000)) << Said();
    std::smatch code;
    const std::string lastCode = Admin({"last-code", "13711112222"});
    ASSERT_TRUE(std::regex_search(lastCode, code, std::regex("\\b(\\d{6})\\b"))) << lastCode;
    Answer("验证码", code[1].str());

    EXPECT_EQ(m_podrix.Wait(kCycleMs), 0) << "the registration's upload\n" << Said();
    EXPECT_TRUE(Saw("cycle finished: uploaded")) << Said();
    EXPECT_TRUE(Saw("status 0: 当前用户是：走路的人")) << Said();
    const nlohmann::json dump = Dump(serial);
    EXPECT_EQ(dump.value("owner", ""), "走路的人") << dump.dump();
    EXPECT_EQ(dump.value("dayCount", -1), 7) << dump.dump();
}

TEST_F(AccountSystemTest, RebindFromTomorrowKeepsTheRecordsWithTheOldOwner) {
    EXPECT_EQ(RebindToBert("2"), 1) << "nothing uploaded for bert today\n" << Said();
    EXPECT_TRUE(Saw("box 0 kind 1")) << "the service's from-tomorrow text\n" << Said();
    const nlohmann::json dump = Dump(kSerial);
    EXPECT_EQ(dump.value("owner", ""), "bert") << dump.dump();
    EXPECT_GT(dump.value("effective", ""), Today8()) << dump.dump();
    EXPECT_EQ(dump.value("dayCount", -1), 7) << "anna's days stay";
    EXPECT_TRUE(Saw("status 0: 当前用户是：bert")) << Said();
}

TEST_F(AccountSystemTest, RebindWithOverwriteMovesTheRecordsToTheNewOwnerNow) {
    EXPECT_EQ(RebindToBert("1"), 0) << "uploaded for bert\n" << Said();
    const nlohmann::json dump = Dump(kSerial);
    EXPECT_EQ(dump.value("owner", ""), "bert") << dump.dump();
    EXPECT_LE(dump.value("effective", ""), Today8()) << dump.dump();
    EXPECT_EQ(dump.value("dayCount", -1), 7) << "uploaded again for bert\n" << Said();
    EXPECT_TRUE(Saw("status 0: 当前用户是：bert")) << Said();
}

// While a console form waits for its answer, the requests to end podrix still end it: Ctrl-C
// (SIGINT) and SIGTERM with exit status 0, --timeout with 3.
TEST_F(AccountSystemTest, EndRequestsEndAWaitingConsoleForm) {
    struct Case {
        const char* what;
        int signal;  // 0: the time-out ends it
        int status;
    } cases[] = {{"Ctrl-C", SIGINT, 0}, {"SIGTERM", SIGTERM, 0}, {"--timeout", 0, 3}};
    StartService();
    StartReader();
    int serial = 41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalProcess podrix;
        std::vector<std::string> argv = {Bin("podrix"), "--headless"};
        // Long enough for the form to come up on a busy machine; it ends the wait either way.
        if (c.signal == 0) argv.insert(argv.end(), {"--timeout", "20"});
        ASSERT_TRUE(podrix.Start(argv));
        sim::PedometerSim* pedometer = Plug("0541000000" + std::to_string(serial++), 2);
        const bool asked = podrix.WaitForText("ask 选择帐号", kCycleMs).has_value();
        if (c.signal != 0) {
            ASSERT_TRUE(asked);
            podrix.Signal(c.signal);
        }
        EXPECT_EQ(podrix.Wait(kCycleMs), c.status);
        pedometer->Stop();
    }
}

// Ctrl-D cancels the form it answers; the next pedometer's forms are asked again.
TEST_F(AccountSystemTest, EndOfInputCancelsOneFormNotTheSession) {
    StartService();
    StartReader();
    ASSERT_TRUE(m_podrix.Start({Bin("podrix"), "--headless"}));
    sim::PedometerSim* first = Plug("054100000051", 2);
    ASSERT_TRUE(m_podrix.WaitForText("ask 选择帐号", kCycleMs)) << Said();
    m_podrix.TypeEndOfInput();
    ASSERT_TRUE(m_podrix.WaitForText("cycle finished", kCycleMs)) << Said();
    // The second is plugged before the first goes, so it never takes the first's port name
    // while podrix may still know that port: podrix turns to it once the first is pulled out.
    Plug("054100000052", 2);
    first->Stop();
    Answer("选择帐号", "2");
    Answer("登录帐号", "");  // back to the choice: the form answered, not cancelled at once
    Answer("选择帐号", "q");
}

// At the code prompt "n" (another name) waits for the 60-second wait, as the window's name field
// does: no second code request in the meantime.
TEST_F(AccountSystemTest, AnotherNameWaitsForTheCodeWait) {
    StartService();
    StartReader();
    StartPodrix({});
    Plug("054100000061", 2);
    Answer("选择帐号", "1");
    Answer("用户名", "走路的人");
    Answer("手机号码", "13711113333");
    ASSERT_TRUE(m_podrix.WaitForText("small box 176", 10000)) << Said();
    Answer("验证码", "n");
    ASSERT_TRUE(m_podrix.WaitForText("send button:", 10000)) << Said();
    const std::optional<std::string> next = m_podrix.WaitForText("ask ", 10000);
    ASSERT_TRUE(next) << Said();
    EXPECT_NE(next->find("ask 验证码"), std::string::npos) << "a new name during the wait\n"
                                                           << Said();
}

}  // namespace
}  // namespace podrix
