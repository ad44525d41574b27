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

// Runs `program args` through the shell; `keep` is the stream that is read ("out" or "err"),
// the other one is dropped.
Outcome RunProgram(const std::string& program, const std::string& args, const std::string& keep) {
    const std::string redirect = keep == "out" ? " 2>/dev/null" : " 2>&1 >/dev/null";
    const std::string command =
        "'" + std::string(PODRIX_BIN_DIR) + "/" + program + "' " + args + " </dev/null" + redirect;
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

}  // namespace
}  // namespace podrix
