// The history as files for the user: CSV (UTF-8, a header line, one row a day or one row an
// hour) or JSON, with the pedometer's serial and account on every row.
//
// Thread safety: the functions keep no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/history/history_store.h"

namespace podrix {

enum class HistoryFormat { kCsv, kJson };
enum class HistoryRows { kDays, kHours };

// The format a file name asks for by its extension (".csv", ".json", any case); nullopt for
// any other name.
std::optional<HistoryFormat> HistoryFormatOfFile(const std::string& fileName);

// Rows of several pedometers, each with its device.
struct HistoryExportPart {
    HistoryDevice m_Device;
    std::vector<HistoryDay> m_Days;
    std::vector<HistoryHour> m_Hours;
};

// The file's text: days or hours of every part, in the parts' order and key order.
std::string FormatHistory(const std::vector<HistoryExportPart>& parts, HistoryRows rows,
                          HistoryFormat format);

// "YYYY-MM-DD" of a YYYYMMDD key and "YYYY-MM-DD hh:00" of a YYYYMMDDhh key; other texts as
// they are.
std::string HistoryDateText(const std::string& day);
std::string HistoryHourText(const std::string& hourKey);

// Totals of a range of days for the window.
struct HistorySummary {
    long long m_Total = 0;  // steps
    int m_Average = 0;      // steps per day kept, rounded
    std::string m_BestDay;  // YYYYMMDD; empty without days
    int m_BestSteps = 0;
    int m_DaysReached = 0;  // days at or above `goal` (0 with no goal known)
    int m_DaysNotUploaded = 0;
};
HistorySummary Summarize(const std::vector<HistoryDay>& days, int goal);

// The day `delta` days after `day` (YYYYMMDD; negative: before), by the calendar alone; `day`
// itself when it is not a date.
std::string ShiftDay(const std::string& day, int delta);
// 0 (Monday) to 6 (Sunday) of a YYYYMMDD day; -1 when it is not a date.
int DayOfWeek(const std::string& day);

}  // namespace podrix
