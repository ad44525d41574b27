// Admin commands of podrix-service for tests and the demo: they work on the database directly
// (WAL lets them run beside a serving process) and print their result on `out`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "service/service_store.h"

namespace podrix::service {

// Runs one admin command (args[0] is its name). Returns the process exit code: 0 done,
// 1 failed (the reason is written to `err`), 2 usage error.
int RunAdminCommand(ServiceStore& store, const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err);

// True when `name` is an admin command.
bool IsAdminCommand(const std::string& name);

// The usage lines of the admin commands.
const char* AdminUsage();

}  // namespace podrix::service
