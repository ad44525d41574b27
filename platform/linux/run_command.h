// Running a helper program (xdg-settings, xdg-mime) and reading its answer. Internal to the
// Linux platform library.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace podrix::platform {

// Runs `argv` (argv[0] looked up in PATH, no shell), with standard input and error on /dev/null,
// and returns its standard output (at most 64 KiB) when it exits with status 0 within
// `timeoutMs`. A program that takes longer is killed. nullopt when it cannot be started, fails
// or times out.
std::optional<std::string> RunCommand(const std::vector<std::string>& argv, int timeoutMs);

}  // namespace podrix::platform
