#include "platform/processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/testing/temp_dir.h"
#include "platform/instance_lock.h"
#include "platform/linux/pid_handle.h"

namespace podrix::platform {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;
using podrix::testing::WriteFile;

// Reads everything a started program writes into the FIFO `path`, waiting at most 10 s.
std::string ReadFifo(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    std::string out;
    if (fd < 0) return out;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        char buffer[512];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;  // writer finished
        }
    }
    ::close(fd);
    return out;
}

bool WaitForExit(pid_t pid) {
    int fd = PidFdOpen(pid);
    if (fd < 0) return true;  // already gone
    pollfd p{fd, POLLIN, 0};
    bool ended = ::poll(&p, 1, 10000) == 1;
    ::close(fd);
    return ended;
}

TEST(ProcessesTest, NamesMatchWithoutCaseAndExe) {
    struct Case {
        const char* candidate;
        const char* wanted;
        bool match;
    };
    const Case cases[] = {
        {"podrixCOM", "podrixcom.exe", true}, {"Flinter.exe", "Flinter.exe", true},
        {"flinter", "FLINTER", true},         {"podrix", "podrixcom.exe", false},
        {"podrixCOM", "podrix.exe", false},   {"", "", false},
        {"x.exe.exe", "x.exe", false},        {".exe", ".exe", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExecutableNameMatches(c.candidate, c.wanted), c.match)
            << c.candidate << " / " << c.wanted;
    }
}

TEST(ProcessesTest, StartedProgramIsFoundEndedAndDoesNotInheritOurLock) {
    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.Path().c_str()};
    std::string program = dir / "FakeFlinter";
    std::filesystem::copy_file("/bin/sleep", program);
    auto lock = std::make_unique<InstanceLock>("CPodrixApp");
    ASSERT_TRUE(lock->Acquired());

    ASSERT_FALSE(IsProcessRunning("FakeFlinter.exe"));
    ASSERT_TRUE(StartDetached(program, {"30"}));
    std::vector<Pid> pids = FindProcesses("fakeflinter.EXE");
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(IsProcessRunning("FAKEFLINTER"));
    EXPECT_FALSE(IsProcessRunning("FakeFlint"));

    lock.reset();
    EXPECT_TRUE(InstanceLock("CPodrixApp").Acquired()) << "the started program holds our lock";

    ASSERT_TRUE(EndProcess("FakeFlinter.exe"));
    ASSERT_TRUE(WaitForExit(pids[0]));
    EXPECT_FALSE(IsProcessRunning("FakeFlinter.exe"));
    EXPECT_FALSE(EndProcess("FakeFlinter.exe"));
}

// The same user's program of the same name in another session (another runtime folder) is
// neither counted nor ended.
TEST(ProcessesTest, ProgramOfAnotherSessionIsNeitherFoundNorEnded) {
    TempDir dir;
    const std::string mine = dir / "mine";
    const std::string other = dir / "other";
    std::filesystem::create_directory(mine);
    std::filesystem::create_directory(other);
    std::string program = dir / "FakeFlinter";
    std::filesystem::copy_file("/bin/sleep", program);
    {
        ScopedEnv runtime{"XDG_RUNTIME_DIR", other.c_str()};
        ASSERT_TRUE(StartDetached(program, {"30"}));
        ASSERT_EQ(FindProcesses("FakeFlinter.exe").size(), 1u);
    }
    ScopedEnv runtime{"XDG_RUNTIME_DIR", mine.c_str()};
    EXPECT_FALSE(IsProcessRunning("FakeFlinter.exe"));
    EXPECT_FALSE(EndProcess("FakeFlinter.exe"));
    {
        ScopedEnv unset{"XDG_RUNTIME_DIR", nullptr};
        EXPECT_FALSE(IsProcessRunning("FakeFlinter.exe"));
    }
    ScopedEnv back{"XDG_RUNTIME_DIR", other.c_str()};
    std::vector<Pid> pids = FindProcesses("FakeFlinter.exe");
    ASSERT_EQ(pids.size(), 1u) << "the decoy was ended";
    ASSERT_TRUE(EndProcess("FakeFlinter.exe"));
    EXPECT_TRUE(WaitForExit(static_cast<pid_t>(pids[0])));
}

TEST(ProcessesTest, WatchReportsTheEndOfItsProcessOnly) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    auto watch = ProcessWatch::Open(child);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(watch->Id(), child);
    ASSERT_TRUE(watch->Ended().IsValid());
    pollfd p{static_cast<int>(watch->Ended().native), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_FALSE(watch->HasEnded());

    ::kill(child, SIGKILL);
    // Ended but not yet reaped: it has ended all the same.
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    EXPECT_TRUE(watch->HasEnded());
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(watch->HasEnded());

    EXPECT_EQ(ProcessWatch::Open(child), nullptr);  // gone
    EXPECT_EQ(ProcessWatch::Open(0), nullptr);
}

TEST(ProcessesTest, ArgumentsReachTheProgramVerbatimInItsOwnSession) {
    TempDir dir;
    std::string fifo = dir / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string script = dir / "show-args";
    WriteFile(script,
              "#!/bin/sh\n"
              "out=\"$1\"; shift\n"
              "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
              "  read -r _ _ _ ppid _ sid _ < /proc/$$/stat; echo \"sid=$sid\"; } > \"$out\"\n");
    ::chmod(script.c_str(), 0700);

    const std::vector<std::string> args{fifo, "two words", "$(touch pwned)", "a;b|c", "'\"", ""};
    ASSERT_TRUE(StartDetached(script, args));
    std::string out = ReadFifo(fifo);
    EXPECT_EQ(out.substr(0, out.find("sid=")),
              "[two words]\n[$(touch pwned)]\n[a;b|c]\n['\"]\n[]\n");
    EXPECT_NE(out.find("sid="), std::string::npos);
    EXPECT_NE(out.substr(out.find("sid=") + 4), std::to_string(::getsid(0)) + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ProcessesTest, StartFailuresAreReported) {
    TempDir dir;
    WriteFile(dir / "not-executable", "#!/bin/sh\n");
    EXPECT_FALSE(StartDetached(dir / "missing", {}));
    EXPECT_FALSE(StartDetached(dir / "not-executable", {}));
    EXPECT_FALSE(StartDetached("relative/program", {}));
    EXPECT_FALSE(StartSiblingProgram("no-such-program.exe"));
    for (const char* bad : {"", ".", "..", "../bin/sh", "/bin/sh"})
        EXPECT_FALSE(StartSiblingProgram(bad)) << bad;
    EXPECT_FALSE(OwnProgramFolder().empty());
}

}  // namespace
}  // namespace podrix::platform
