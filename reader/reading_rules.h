// The pure rules of a reading: which records show that the server's range is right, which day
// record is the last one read, and up to which date the hours were read. No device, no files:
// the reading sequence in com_data.h applies them to what the pedometer returned.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device/kivlink_records.h"

namespace podrix::reader {

// The `kind` argument of GetDataNew and CheckDataTime.
inline constexpr int kHourKind = 0;
inline constexpr int kDayKind = 1;
// Sizes of the record arrays handed to GetDataNew.
inline constexpr int kMaxDayRecords = 35;
inline constexpr int kMaxHourRecords = 3000;

// True only when some record lies on the last upload's date and some record on the init date
// (both cut to their first 8 characters; an hour record counts with its date). False when the
// last time is "19000101" (no upload known), the init date-time holds "/" (the device's own
// clock, not the server's init date) or either text is a single blank.
bool CheckDataTime(std::string_view lastTime, std::string_view initDateTime, int kind,
                   const CommhosuInfo* records, int count);

// The pedometer day of a device clock given as "YYYY/MM/DD" and "hh:mm:ss", as YYYYMMDD: the
// date itself, or the day before when the hour is below 2 (a pedometer day starts at 02:00).
// Nullopt for a date that is not three numbers or has a year below 1900, a month outside 1-12
// or a day outside 1-31.
std::optional<std::string> PedometerInitDay(std::string_view date, std::string_view time);

// The day number of the last record dated `initDay`; without such a record the number of the
// record with the greatest date (the first of equal ones); -1 without records.
int LastDayNumber(const CommhosuInfo* records, int count, std::string_view initDay);

// The date up to which hours were read, as YYYY/MM/DD: the date in `lastTimeBuffer` (YYYYMMDD...
// or YYYY/MM/DD...) when the buffer compares below `today` (YYYYMMDD) byte by byte, else today.
// A buffer too short to hold a date gives today.
std::string LastTimeAfterHours(std::string_view lastTimeBuffer, std::string_view today);

}  // namespace podrix::reader
