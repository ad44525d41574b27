/*
 * Turns one pedometer record into a DataUpload request and checks each day's date on the way.
 * AssembleUpload walks the day list once: each day adds a day entry, may update the latest texts,
 * has its YYYYMMDD date checked, and then scans the whole hour list for that day's hours and the
 * first two hours of the day NextDate gives. Digits is called only after AllDigits has passed for
 * the same range.
 */
#include "net/message/upload_request.h"

#include <cstdio>

#include "foundation/calendar.h"
#include "foundation/codepage.h"
#include "foundation/logging.h"

namespace podrix {
namespace {

// A string shorter than from + count fails, so "202403" fails an 8-digit check before any
// character is read.
bool AllDigits(const std::string& s, size_t from, size_t count) {
    if (s.size() < from + count) return false;
    for (size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// No checks of its own; for example Digits("20240305", 4, 2) gives 3.
int Digits(const std::string& s, size_t from, size_t count) {
    int v = 0;
    for (size_t i = from; i < from + count; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

std::u16string Wide(const std::string& narrow) {
    return CodePageToWideLossy(narrow);
}

}  // namespace

// Works through whole day numbers, so 2024, 12, 31 becomes "20250101" with no clock or time zone
// involved.
std::string NextDate(int year, int month, int day) {
    // A day such as 31 in a 30-day month rolls over as mktime would roll it.
    const std::int64_t days = DaysFromCivil(year, month, day) + 1;
    int y, m, d;
    CivilFromDays(days, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

// The request is reset only after the empty-day check, so kNothingToSend leaves it as it was,
// while kBadDate leaves it holding the days read so far.
UploadAssembly AssembleUpload(const DeviceRecord& record, const std::u16string& sequenceId,
                              LastUploadTexts& latest, DataUploadRequest& request,
                              std::string& badDate) {
    // Hours go up grouped under their day: without a day there is nothing to send, but a new
    // day without hours is still something the service lacks.
    if (record.m_DayList.empty()) return UploadAssembly::kNothingToSend;
    // Resetting lets one request object be filled again without keeping days from the last call.
    request = DataUploadRequest{};
    request.header.sequenceId = sequenceId;
    request.header.deviceSerial = Wide(record.m_DeviceSerial);
    request.header.modelType = record.m_TypeCode;
    request.dayPackage = record.m_LastDayID;
    request.hourPackage = record.m_LastHourID;
    request.days.reserve(record.m_DayList.size());
    request.hourGroups.reserve(record.m_DayList.size());

    // A server value of 1 or more wins; 0 or less falls back to the init value, for example weight
    // 0 gives 65.
    const int weight = record.m_Weight >= 1 ? record.m_Weight : record.m_InitInfo.m_Weight;
    const int stride = record.m_StepWidth >= 1 ? record.m_StepWidth : record.m_InitInfo.m_Stride;
    const int goal = record.m_GoalStepNum >= 1 ? record.m_GoalStepNum : record.m_InitInfo.m_Goal;

    // Duplicate dates are not merged: each day record adds its own day entry and its own hour
    // group.
    for (const PedDayInfo& day : record.m_DayList) {
        if (day.m_Time.empty()) {
            LogMajor("dayInfoIt->m_Time ERROR");
            // A day without date is a damaged reading, not "nothing new".
            badDate.clear();
            return UploadAssembly::kBadDate;
        }
        LogInfo("DataTime = %s", day.m_Time.c_str());
        UploadDay d;
        d.datetime = Wide(day.m_Time);
        d.daypacket = day.m_DayPacket;
        d.weight = weight;
        d.stepWidth = stride;
        d.goalStepNum = goal;
        d.stepNumber = day.m_StepNumber;
        d.walkDistance = day.m_WalkDistance;
        d.walkTime = day.m_WalkTime;
        d.calorieConsumed = day.m_CalorieConsumed;
        d.fatConsumed = day.m_FatConsumed;
        d.exerciseAmount = day.m_ExerciseAmount;
        request.days.push_back(std::move(d));

        // Byte-wise comparison with >=: among equal dates the later record wins. This runs before
        // the date checks, so a day rejected below has already updated `latest`.
        if (day.m_Time >= latest.m_KivTime) {
            latest.m_UserWeight = std::to_string(weight);
            latest.m_UserGoalStepNum = std::to_string(goal);
            latest.m_UserStepNumber = std::to_string(day.m_StepNumber);
            latest.m_KivTime = day.m_Time;
        }

        // Only the first eight characters are checked and read.
        if (!AllDigits(day.m_Time, 0, 8)) {
            badDate = day.m_Time;
            return UploadAssembly::kBadDate;
        }
        const int year = Digits(day.m_Time, 0, 4);
        const int month = Digits(day.m_Time, 4, 2);
        const int dayOfMonth = Digits(day.m_Time, 6, 2);
        // Only ranges are checked, so 20240431 passes and NextDate rolls it to 20240502.
        if (year < 1900 || month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > 31) {
            badDate = day.m_Time;
            return UploadAssembly::kBadDate;
        }
        const std::string next = NextDate(year, month, dayOfMonth);

        UploadHourGroup group;
        group.date = Wide(day.m_Time);
        for (const PedHourInfo& hour : record.m_HourList) {
            const std::string& key = hour.m_HourKey;
            // Keys shorter than ten characters, or with a non-digit hour, are skipped without
            // error.
            if (key.size() < 10 || !AllDigits(key, 8, 2)) continue;
            const int h = Digits(key, 8, 2);
            // For day 20240305: key 2024030523 gives slot 23, 2024030601 gives slot 25, and
            // 2024030602 or 2024030409 give -1.
            const int slot = key.compare(0, 8, day.m_Time) == 0 && h < 24         ? h
                             : key.compare(0, 8, next) == 0 && (h == 0 || h == 1) ? 24 + h
                                                                                  : -1;
            if (slot < 0) continue;
            UploadHour u;
            u.values = {hour.m_HourValue1, hour.m_HourValue2, hour.m_HourValue3, hour.m_HourValue4};
            u.hourPacket = hour.m_HourPacket;
            // Records of one hour are appended in list order. The same record can land in two
            // groups: hour 00 of the 5th is slot 24 of the 4th and slot 0 of the 5th.
            group.slots[static_cast<size_t>(slot)].push_back(u);
        }
        // A group is added even with no hours, keeping one group for each day entry.
        request.hourGroups.push_back(std::move(group));
    }
    return UploadAssembly::kReady;
}

}  // namespace podrix
