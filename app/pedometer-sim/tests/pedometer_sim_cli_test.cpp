// The pedometer-sim program: ready line, registration, unplug on SIGTERM, refusal of bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/testing/temp_dir.h"

extern char** environ;

namespace podrix::sim {
namespace {

using podrix::testing::ScopedEnv;
using podrix::testing::TempDir;

// The spawned program and the read end of the pipe carrying its standard output.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

// The child's standard output goes to the pipe's write end, and the child closes its copy of the
// read end. The parent closes its write end so that reads see end of file once the child exits.
// args is taken by value because argv needs non-const pointers from data().
Child Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), std::string(PODRIX_BIN_DIR) + "/pedometer-sim");
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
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

// Reads one byte at a time until a newline, end of file, a read error, a 10 s poll timeout, or 200
// characters. The newline is not kept, and the result is empty if nothing arrived in time.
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

// Returns the exit status, or -1 when the child ended by a signal, so dying from SIGTERM instead
// of exiting fails the checks for 0.
int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PedometerSimProgram, PrintsItsPortAndUnplugsOnSigterm) {
    TempDir dir;
    // Pointing XDG_RUNTIME_DIR at the temporary directory puts the registration under
    // <dir>/podrix/devices/, where the test checks that COM21.dev exists while the program runs
    // and is gone after SIGTERM.
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    Child c = Spawn({"--model", "QS530", "--port", "COM21", "--days", "3", "--no-throttle"});
    const std::string line = ReadLine(c.out);
    // 15 is the length of "COM21 /dev/pts/".
    EXPECT_EQ(line.substr(0, 15), "COM21 /dev/pts/") << line;
    const std::string registration = dir.Path().string() + "/podrix/devices/COM21.dev";
    struct stat st {};
    EXPECT_EQ(::stat(registration.c_str(), &st), 0);
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(Wait(c.pid), 0);
    EXPECT_NE(::stat(registration.c_str(), &st), 0);
    ::close(c.out);
}

// Returns the whole file as bytes, or an empty text when it cannot be opened.
std::string FileText(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// The number after `key` in a state text ("numbers DAY HOUR": index 0 or 1).
long long StateNumber(const std::string& text, const std::string& key, int index = 0) {
    // The key is matched only right after a newline, so a key on the first line is not found. +2
    // skips that newline and the space. With "\nnumbers 40 900", index 0 gives 40 and index 1
    // gives 900; a missing key or number gives -1.
    const std::size_t at = text.find("\n" + key + " ");
    if (at == std::string::npos) return -1;
    long long v[2] = {-1, -1};
    std::sscanf(text.c_str() + at + key.size() + 2, "%lld %lld", &v[0], &v[1]);
    return v[index];
}

// One pedometer over three runs: saved when pulled out, loaded by the next run (whose device
// switches no longer apply), and a day further on with --advance-clock.
TEST(PedometerSimProgram, StateFileCarriesThePedometerToTheNextRun) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    const std::string state = dir.Path().string() + "/sim.state";
    // Each run adds the state file and --no-throttle, waits for the ready line, sends SIGTERM, and
    // returns the state saved at the pull-out.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--state-file", state, "--no-throttle"});
        Child c = Spawn(args);
        EXPECT_NE(ReadLine(c.out), "");
        ::kill(c.pid, SIGTERM);
        EXPECT_EQ(Wait(c.pid), 0);
        ::close(c.out);
        return FileText(state);
    };
    const std::string first = run({"--serial", "054100001111", "--days", "3", "--weight", "72"});
    ASSERT_NE(first.find("serial 054100001111\n"), std::string::npos) << first;
    // The loaded state takes over, so this run's serial and days do not appear in the saved file.
    const std::string second = run({"--serial", "054100002222", "--days", "30"});
    EXPECT_NE(second.find("serial 054100001111\n"), std::string::npos);
    EXPECT_NE(second.find("settings 72 "), std::string::npos);
    // The runs use the real clock: a day may close at 02:00 between them.
    const long long days = StateNumber(first, "numbers");
    EXPECT_GE(StateNumber(second, "numbers"), days);
    EXPECT_LE(StateNumber(second, "numbers"), days + 1);
    const std::string third = run({"--advance-clock", "2d"});
    EXPECT_GE(StateNumber(third, "numbers"), days + 2);
    EXPECT_LE(StateNumber(third, "numbers"), days + 3);
    // "2d" must move the clock offset by exactly 2 * 86400 seconds.
    EXPECT_EQ(StateNumber(third, "clock-offset"), StateNumber(first, "clock-offset") + 2 * 86400);

    // A file that is not a state is refused, and left as it was.
    podrix::testing::WriteFile(state, "something else");
    Child c = Spawn({"--state-file", state, "--no-throttle"});
    // Start refuses the file and the program returns 1 before SaveState, which is why the file
    // keeps its text.
    EXPECT_EQ(Wait(c.pid), 1);
    ::close(c.out);
    EXPECT_EQ(FileText(state), "something else");
}

TEST(PedometerSimProgram, RefusesBadSwitches) {
    TempDir dir;
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    // Each switch list must give a non-zero exit. The output pipe is closed without being read.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"--model", "QS999"},
                                               {"--port", "5"},
                                               {"--days", "x"},
                                               {"--serial", "a,b"},
                                               {"--advance-clock", "5"},
                                               {"--advance-clock", "0d"},
                                               {"--advance-clock", "3w"},
                                               {"--bogus"}}) {
        Child c = Spawn(args);
        EXPECT_NE(Wait(c.pid), 0) << args[0];
        ::close(c.out);
    }
}

}  // namespace
}  // namespace podrix::sim
