// The pedometer-sim program: ready line, registration, unplug on SIGTERM, refusal of bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/testing/temp_dir.h"

// The tests pass environ to posix_spawn, so the child inherits the XDG_RUNTIME_DIR that ScopedEnv
// sets in each test.
extern char** environ;

namespace podrix::sim {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;

// A spawned program: its pid and the read end of the pipe that carries its stdout. -1 means not
// set.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

// Puts the program path in front of the switches and sends the child's stdout to the pipe. The
// parent closes its own write end, so a read sees end of file once the child exits.
Child Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(PODRIX_BIN_DIR) + "/pedometer-sim");
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The child drops the read end, so only the parent holds it.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    EXPECT_EQ(::posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads one byte at a time, up to a newline or 200 characters. It stops early and returns what it
// has on a 10-second poll timeout, end of file or a read error, so a silent child fails the test
// instead of hanging it.
std::string ReadLine(int fd) {
    std::string line;
    char ch;
    while (line.size() < 200) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0 || ::read(fd, &ch, 1) != 1 || ch == '\n') break;
        line.push_back(ch);
    }
    return line;
}

// Gives the exit code, or -1 when the child died of a signal. A child that does not catch SIGTERM
// and exit therefore fails the check for 0.
int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PedometerSimProgram, PrintsItsPortAndUnplugsOnSigterm) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    Child c = Spawn({"--model", "QS530", "--port", "COM21", "--days", "3", "--no-throttle"});
    const std::string line = ReadLine(c.out);
    // The ready line is the port name, a space, then the pseudo-terminal path. "COM21 /dev/pts/"
    // is exactly 15 characters.
    EXPECT_EQ(line.substr(0, 15), "COM21 /dev/pts/") << line;
    const std::string registration = dir.Path().string() + "/podrix/devices/COM21.dev";
    struct stat st {};
    EXPECT_EQ(::stat(registration.c_str(), &st), 0);
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(Wait(c.pid), 0);
    // A clean exit must also remove the registration file.
    EXPECT_NE(::stat(registration.c_str(), &st), 0);
    ::close(c.out);
}

TEST(PedometerSimProgram, RefusesBadSwitches) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    // Each set of switches runs on its own and must end with a nonzero code. args[0] names the
    // failing case.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"--model", "QS999"},
                                                                               {"--port", "5"},
                                                                               {"--days", "x"},
                                                                               {"--serial", "a,b"},
                                                                               {"--bogus"}}) {
        Child c = Spawn(args);
        EXPECT_NE(Wait(c.pid), 0) << args[0];
        ::close(c.out);
    }
}

}  // namespace
}  // namespace podrix::sim
