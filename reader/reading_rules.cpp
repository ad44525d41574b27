/*
 * Applies the reading rules as plain string checks on what the pedometer and the server returned.
 * CheckDataTime compares an anchor record's date with the last upload's day. PedometerInitDay
 * shifts a device clock to its pedometer day, LastDayNumber uses that day to pick a day record,
 * and LastTimeAfterHours picks the date up to which hours were read. Record fields are read with
 * length limits, so texts without a terminator are not read past their arrays.
 */
#include "reader/reading_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/calendar.h"

namespace podrix::reader {
namespace {

// Leading decimal digits as a number (atoi without sign or blanks); -1 when there are none or
// there are too many to be a date part.
int LeadingNumber(std::string_view text) {
    int value = 0;
    size_t i = 0;
    // At most 6 digits, which keeps the value far from int overflow: "2013x" gives 2013, and "" or
    // "x" gives -1.
    for (; i < text.size() && i < 6 && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return i == 0 ? -1 : value;
}

}  // namespace

bool CheckDataTime(std::string_view lastTime, std::string_view initDateTime, int kind,
                   const CommhosuInfo* anchor) {
    if (lastTime.find("19000101") != std::string_view::npos) return false;
    if (initDateTime.find('/') != std::string_view::npos) return false;
    if (lastTime == " " || initDateTime == " ") return false;
    if (anchor == nullptr) return false;
    // The last upload's day as 8 digits; the slashed form "YYYY/MM/DD" counts too.
    std::string lastDay;
    // Collects up to 8 digits, skipping slashes and stopping at anything else: "2013/07/16 09:30"
    // gives "20130716", while "2013-07-16" gives "2013" and is refused.
    for (char c : lastTime) {
        if (lastDay.size() == 8) break;
        if (c >= '0' && c <= '9') {
            lastDay.push_back(c);
        } else if (c != '/') {
            break;
        }
    }
    if (lastDay.size() != 8) return false;
    std::string key(anchor->m_date, strnlen(anchor->m_date, sizeof anchor->m_date));
    // The key is then cut to 8 characters, so an hour record's time counts only when its date is
    // shorter than 8.
    if (kind != kDayKind)
        key.append(anchor->m_time, strnlen(anchor->m_time, sizeof anchor->m_time));
    key.resize(std::min<size_t>(key.size(), 8));
    // Strings of 8 digits compare like dates: an anchor dated 20130715 against a last day of
    // 20130716 gives true.
    return key.size() == 8 && key <= lastDay;
}

std::optional<std::string> PedometerInitDay(std::string_view date, std::string_view time) {
    size_t slash1 = date.find('/');
    size_t slash2 = slash1 == std::string_view::npos ? slash1 : date.find('/', slash1 + 1);
    if (slash2 == std::string_view::npos) return std::nullopt;
    int year = LeadingNumber(date.substr(0, slash1));
    int month = LeadingNumber(date.substr(slash1 + 1, slash2 - slash1 - 1));
    int day = LeadingNumber(date.substr(slash2 + 1));
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    int hour = LeadingNumber(time);
    // Hours 0 and 1 belong to the day before: 2013/07/01 at 01:30 gives 20130630, and going
    // through the day count handles month and year boundaries.
    if (hour >= 0 && hour < 2) {
        CivilFromDays(DaysFromCivil(year, month, day) - 1, year, month, day);
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", year, month, day);
    return buffer;
}

int LastDayNumber(const CommhosuInfo* records, int count, std::string_view initDay) {
    int last = -1;
    bool onInitDay = false;
    for (int i = 0; i < count; ++i) {
        // The loop does not stop at a match, so the last record dated initDay wins.
        if (std::string_view(records[i].m_date, strnlen(records[i].m_date, 64)) == initDay) {
            last = records[i].m_int9DayNumber;
            onInitDay = true;
        }
    }
    if (onInitDay || count <= 0) return last;
    int best = 0;
    for (int i = 1; i < count; ++i) {
        // Strict greater-than keeps the first of records with equal dates.
        if (std::strncmp(records[i].m_date, records[best].m_date, sizeof records[i].m_date) > 0) {
            best = i;
        }
    }
    return records[best].m_int9DayNumber;
}

std::string LastTimeAfterHours(std::string_view lastTimeBuffer, std::string_view today) {
    bool slashed = lastTimeBuffer.find('/') != std::string_view::npos;
    size_t needed = slashed ? 10 : 8;
    // Today's first 8 characters are reformatted here: 20130718 gives 2013/07/18.
    if (lastTimeBuffer.size() < needed || lastTimeBuffer.compare(today) >= 0) {
        return std::string(today.substr(0, 4)) + "/" + std::string(today.substr(4, 2)) + "/" +
               std::string(today.substr(6, 2));
    }
    std::string_view year = lastTimeBuffer.substr(0, 4);
    // The offsets skip the slashes of the slashed form: 2013/07/16 takes 07 from position 5 and 16
    // from position 8.
    std::string_view month = lastTimeBuffer.substr(slashed ? 5 : 4, 2);
    std::string_view day = lastTimeBuffer.substr(slashed ? 8 : 6, 2);
    return std::string(year) + "/" + std::string(month) + "/" + std::string(day);
}

}  // namespace podrix::reader
