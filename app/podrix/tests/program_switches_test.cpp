// Every program's standard switches: --version prints its name and version, --help prints the
// usage and nothing before it, and an unknown switch ends with exit status 2 and one line on
// standard error.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/program_version.h"

namespace podrix {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs `program args` through the shell, after `prefix` (an environment or a time limit);
// `keep` is the stream that is read ("out" or "err"), the other one is dropped.
Outcome RunProgram(const std::string& program, const std::string& args, const std::string& keep,
                   const std::string& prefix = "") {
    const std::string redirect = keep == "out" ? " 2>/dev/null" : " 2>&1 >/dev/null";
    const std::string command = prefix + "'" + std::string(PODRIX_BIN_DIR) + "/" + program + "' " +
                                args + " </dev/null" + redirect;
    Outcome run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ProgramSwitches, VersionHelpAndUnknownSwitch) {
    const char* programs[] = {"podrix",
                              "podrixCOM",
                              "podrix-service",
                              "pedometer-sim",
                              "podrix-tray-host",
                              "podrix-notification-sink",
                              "podrix-window-shots",
                              "podrix-service-load"};
    int checked = 0;
    for (const std::string program : programs) {
        if (::access((std::string(PODRIX_BIN_DIR) + "/" + program).c_str(), X_OK) != 0) continue;
        ++checked;
        SCOPED_TRACE(program);

        const Outcome version = RunProgram(program, "--version", "out");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, program + " " + kProgramVersion + "\n");

        const Outcome help = RunProgram(program, "--help", "out");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: " + program, 0), 0u) << help.out;

        const Outcome bad = RunProgram(program, "--no-such-switch", "err");
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.out.rfind(program + ": ", 0), 0u) << bad.out;
        EXPECT_NE(bad.out.find("--no-such-switch"), std::string::npos) << bad.out;
        EXPECT_EQ(bad.out.find('\n'), bad.out.size() - 1) << "more than one line: " << bad.out;
        const Outcome badOut = RunProgram(program, "--no-such-switch", "out");
        EXPECT_EQ(badOut.out, "") << "nothing on standard output";
    }
    if (checked == 0) GTEST_SKIP() << "no program is part of this build";
}

// A code page the system does not know would make every plug pass without a word: both programs
// refuse to start, with one line naming the setting, before they touch anything.
TEST(ProgramSwitches, UnknownCodePageIsRefusedAtStart) {
    struct Case {
        std::string program;
        std::string args;  // a run that would otherwise go on: bounded by `timeout`
    } cases[] = {{"podrix", "--headless --timeout 5"}, {"podrixCOM", "--no-start-podrix"}};
    int checked = 0;
    for (const Case& c : cases) {
        if (::access((std::string(PODRIX_BIN_DIR) + "/" + c.program).c_str(), X_OK) != 0) continue;
        ++checked;
        SCOPED_TRACE(c.program);
        const Outcome run =
            RunProgram(c.program, c.args, "err",
                       "env PODRIX_CODE_PAGE=NO-SUCH-PAGE XDG_DATA_HOME=/dev/null/none "
                       "XDG_RUNTIME_DIR=/dev/null/none timeout -s KILL 10 ");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out.rfind(c.program + ": CODE_PAGE 'NO-SUCH-PAGE'", 0), 0u) << run.out;
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "more than one line: " << run.out;
    }
    if (checked == 0) GTEST_SKIP() << "no program is part of this build";
}

}  // namespace
}  // namespace podrix
