// What every program says to --version, and how each reports a switch it does not know.
#pragma once

#include <cstdio>
#include <string>

namespace podrix {

// The version of the programs: the client version the service is told, and the packages'.
inline constexpr char kProgramVersion[] = "4.1.0";

// "NAME VERSION" on standard output.
inline void PrintVersion(const char* program) {
    std::printf("%s %s\n", program, kProgramVersion);
}

// One line on standard error for a bad switch or value; the caller ends with exit status 2.
inline int UsageError(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s (%s --help lists the switches)\n", program, message.c_str(),
                 program);
    return 2;
}

// For the small tools: answers `--help` (printing `usage`) and `--version` when either is the
// first argument, and refuses any other switch (an argument starting with "--") when the tool
// takes no switches. True when the tool should end now, with *exitCode.
inline bool AnswerStandardSwitches(int argc, char** argv, const char* program, const char* usage,
                                   bool takesSwitches, int* exitCode) {
    if (argc < 2) return false;
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(usage, stdout);
        *exitCode = 0;
        return true;
    }
    if (first == "--version") {
        PrintVersion(program);
        *exitCode = 0;
        return true;
    }
    if (takesSwitches) return false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() > 1 && arg[0] == '-') {
            *exitCode = UsageError(program, "unknown switch '" + arg + "'");
            return true;
        }
    }
    return false;
}

}  // namespace podrix
