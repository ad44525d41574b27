#include "service/service_time.h"

#include <chrono>
#include <cstdio>

#include "foundation/clock.h"

namespace podrix::service {

namespace {

std::string Format14(const LocalTime& t) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string Now14() {
    return Format14(ToLocalTime(Clock::Instance().Now()));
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
    if (date.size() != 8 || date.find_first_not_of("0123456789") != std::string::npos) return false;
    int y = std::stoi(date.substr(0, 4));
    int m = std::stoi(date.substr(4, 2));
    int d = std::stoi(date.substr(6, 2));
    return y >= 1900 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

std::string NextDate8(const std::string& date) {
    int y = std::stoi(date.substr(0, 4));
    int m = std::stoi(date.substr(4, 2));
    int d = std::stoi(date.substr(6, 2)) + 1;
    if (d > DaysInMonth(y, m)) {
        d = 1;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

}  // namespace podrix::service
