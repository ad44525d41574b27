/*
 * Gives the server's current time as local YYYYMMDDhhmmss stamps, YYYYMMDD dates and epoch
 * seconds, all read from podrix::Clock, and checks and steps YYYYMMDD dates by converting them to
 * day counts and back.
 */
#include "service/service_time.h"

#include <chrono>
#include <cstdio>

#include "foundation/calendar.h"
#include "foundation/clock.h"

namespace podrix::service {

std::string Now14() {
    return Stamp14(ToLocalTime(Clock::Instance().Now()));
}

std::string Today8() {
    return Now14().substr(0, 8);
}

std::string Tomorrow8() {
    return NextDate8(Today8());
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               Clock::Instance().Now().time_since_epoch())
        .count();
}

bool IsValidDate8(const std::string& date) {
    // Rejecting non-digits first keeps std::stoi from throwing on bad input.
    if (date.size() != 8 || date.find_first_not_of("0123456789") != std::string::npos) return false;
    int y = std::stoi(date.substr(0, 4));
    int m = std::stoi(date.substr(4, 2));
    int d = std::stoi(date.substr(6, 2));
    return y >= 1900 && IsValidDate(y, m, d);
}

std::string NextDate8(const std::string& date) {
    int y = std::stoi(date.substr(0, 4));
    int m = std::stoi(date.substr(4, 2));
    int d = std::stoi(date.substr(6, 2));
    // Adding one to the day count handles month and year rollover: month 12, day 31 becomes month
    // 1, day 1 of the next year.
    CivilFromDays(DaysFromCivil(y, m, d) + 1, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

}  // namespace podrix::service
