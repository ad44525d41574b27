// Server time in the forms the protocol uses, read through podrix::Clock so tests can move it.
#pragma once

#include <cstdint>
#include <string>

namespace podrix::service {

// Local time as YYYYMMDDhhmmss.
std::string Now14();
// Local date as YYYYMMDD, today and tomorrow.
std::string Today8();
std::string Tomorrow8();
// Seconds since 1970.
std::int64_t NowSeconds();

// True for an existing calendar date written as YYYYMMDD (years 1900 to 9999).
bool IsValidDate8(const std::string& date);
// The day after a valid YYYYMMDD date.
std::string NextDate8(const std::string& date);

}  // namespace podrix::service
