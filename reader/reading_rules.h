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

// Whether a read after the server's last record number can be trusted to hold everything the
// server lacks. `anchor` is the record with that number as the device returned it (null when
// the device does not hold it: reset, another device, or fallen out of its memory). True only
// when the anchor is there and is dated no later than the last upload's day (the first 8
// digits of `lastTime`; an hour record counts with its date): a later anchor is another
// device's or a reset device's record under the same number. False as well when the last time
// is "19000101" (no upload known), is not a date, or the init date-time holds "/" (the device's
// own clock: the server named no init date) or is a single blank.
bool CheckDataTime(std::string_view lastTime, std::string_view initDateTime, int kind,
                   const CommhosuInfo* anchor);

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
