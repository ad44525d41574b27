/*
 * Turns kept history rows into export text and gives the window small date helpers. FormatHistory
 * picks Csv or Json; both walk the parts in their order and each part's days or hours in vector
 * order, putting the part's serial and account on every row. Keys are shown through
 * HistoryDateText and HistoryHourText. ParseDay, DaysFromCivil and CivilFromDays turn YYYYMMDD
 * texts into a day count since 1970-01-01 and back, so ShiftDay and DayOfWeek can count days.
 * Summarize totals a range of days.
 */
#include "store/history/history_export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace podrix {
namespace {

// Six decimals as the device files carry them, trailing zeros dropped down to two.
std::string Decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string s = text;
    const size_t dot = s.find('.');
    // Zeros are dropped only while more than two digits follow the dot: 12.5 prints as "12.500000"
    // and ends as "12.50", while 0.1234 ends as "0.1234".
    if (dot != std::string::npos) {
        while (s.size() > dot + 3 && s.back() == '0') s.pop_back();
    }
    return s;
}

// A CSV field: quoted when it holds a separator, a quote or a line end; a text a spreadsheet
// would take for a formula gets a leading "'" so opening the file runs nothing.
std::string CsvText(const std::string& text) {
    std::string t = text;
    // The guard runs before quoting, so "=1,2" first becomes "'=1,2" and is then quoted whole
    // because of its comma.
    if (!t.empty() &&
        (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@' || t[0] == '\t' || t[0] == '\r'))
        t.insert(t.begin(), '\'');
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string q = "\"";
    // Each quote is doubled inside the surrounding quotes: a"b becomes "a""b".
    for (char c : t) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

std::string Csv(const std::vector<HistoryExportPart>& parts, HistoryRows rows) {
    std::string out;
    if (rows == HistoryRows::kDays) {
        out =
            "serial,account,date,steps,distance,walk_time,calories,fat,exercise,day_packet,"
            "uploaded\n";
        for (const HistoryExportPart& p : parts) {
            // Serial and account are escaped once per part and reused as the start of each of its
            // rows.
            const std::string who =
                CsvText(p.m_Device.m_Serial) + "," + CsvText(p.m_Device.m_Account) + ",";
            for (const HistoryDay& d : p.m_Days) {
                // Integers go through std::to_string, the three reals through Decimal and the flag
                // as 1 or 0, giving as many fields as the header has names.
                out += who + HistoryDateText(d.m_Date) + "," + std::to_string(d.m_StepNumber) +
                       "," + std::to_string(d.m_WalkDistance) + "," + std::to_string(d.m_WalkTime) +
                       "," + Decimal(d.m_CalorieConsumed) + "," + Decimal(d.m_FatConsumed) + "," +
                       Decimal(d.m_ExerciseAmount) + "," + std::to_string(d.m_DayPacket) + "," +
                       (d.m_Uploaded ? "1" : "0") + "\n";
            }
        }
    } else {
        out =
            "serial,account,hour,steps,brisk_steps,active_minutes,calories,hour_packet,"
            "uploaded\n";
        for (const HistoryExportPart& p : parts) {
            const std::string who =
                CsvText(p.m_Device.m_Serial) + "," + CsvText(p.m_Device.m_Account) + ",";
            for (const HistoryHour& h : p.m_Hours) {
                out += who + HistoryHourText(h.m_HourKey) + "," + std::to_string(h.m_HourValue1) +
                       "," + std::to_string(h.m_HourValue2) + "," + std::to_string(h.m_HourValue3) +
                       "," + std::to_string(h.m_HourValue4) + "," + std::to_string(h.m_HourPacket) +
                       "," + (h.m_Uploaded ? "1" : "0") + "\n";
            }
        }
    }
    return out;
}

std::string Json(const std::vector<HistoryExportPart>& parts, HistoryRows rows) {
    // ordered_json keeps keys in insertion order, so each object lists its fields in the same
    // order as the CSV columns.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const HistoryExportPart& p : parts) {
        if (rows == HistoryRows::kDays) {
            for (const HistoryDay& d : p.m_Days) {
                list.push_back({{"serial", p.m_Device.m_Serial},
                                {"account", p.m_Device.m_Account},
                                {"date", HistoryDateText(d.m_Date)},
                                {"steps", d.m_StepNumber},
                                {"distance", d.m_WalkDistance},
                                {"walk_time", d.m_WalkTime},
                                {"calories", d.m_CalorieConsumed},
                                {"fat", d.m_FatConsumed},
                                {"exercise", d.m_ExerciseAmount},
                                {"day_packet", d.m_DayPacket},
                                {"uploaded", d.m_Uploaded}});
            }
        } else {
            for (const HistoryHour& h : p.m_Hours) {
                list.push_back({{"serial", p.m_Device.m_Serial},
                                {"account", p.m_Device.m_Account},
                                {"hour", HistoryHourText(h.m_HourKey)},
                                {"steps", h.m_HourValue1},
                                {"brisk_steps", h.m_HourValue2},
                                {"active_minutes", h.m_HourValue3},
                                {"calories", h.m_HourValue4},
                                {"hour_packet", h.m_HourPacket},
                                {"uploaded", h.m_Uploaded}});
            }
        }
    }
    nlohmann::ordered_json doc;
    // The rows sit under one key, "days" or "hours". The dump indents one space per level, and its
    // false leaves non-ASCII text unescaped.
    doc[rows == HistoryRows::kDays ? "days" : "hours"] = std::move(list);
    // Texts from the pedometer or the service that are not UTF-8 are replaced, not refused.
    return doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Needs exactly n characters, all digits. Passing them as unsigned char keeps bytes above 127
// valid input for isdigit.
bool AllDigits(const std::string& s, size_t n) {
    return s.size() == n &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Days since 1970-01-01 of a civil date and back (the proleptic Gregorian calendar).
long DaysFromCivil(int y, int m, int d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day is a year's last day. Worked example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306
    // and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // An era is 400 years of 146097 days. The y - 399 makes the division round down for years
    // before 0.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string CivilFromDays(long z) {
    // This undoes the March-based count of DaysFromCivil. Worked example: 0 gives era 4, doe
    // 135080, yoe 369, doy 306, mp 10, day 1 and month 1, so "19700101".
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp + (mp < 10 ? 3 : -9);
    const long y = yoe + era * 400 + (m <= 2);
    char text[64];
    std::snprintf(text, sizeof text, "%04ld%02ld%02ld", y, m, d);
    return text;
}

bool ParseDay(const std::string& day, long& days) {
    // Only eight digits get through, so std::stoi never sees a non-digit and cannot throw.
    if (!AllDigits(day, 8)) return false;
    const int y = std::stoi(day.substr(0, 4));
    const int m = std::stoi(day.substr(4, 2));
    const int d = std::stoi(day.substr(6, 2));
    // Only the ranges of month and day are checked here.
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    days = DaysFromCivil(y, m, d);
    return true;
}

}  // namespace

HistorySummary Summarize(const std::vector<HistoryDay>& days, int goal) {
    HistorySummary s;
    for (const HistoryDay& d : days) {
        s.m_Total += d.m_StepNumber;
        // The strict > keeps the earliest of several days with the same highest count.
        if (s.m_BestDay.empty() || d.m_StepNumber > s.m_BestSteps) {
            s.m_BestDay = d.m_Date;
            s.m_BestSteps = d.m_StepNumber;
        }
        // A goal of 0 or less counts no day as reached.
        if (goal > 0 && d.m_StepNumber >= goal) ++s.m_DaysReached;
        if (!d.m_Uploaded) ++s.m_DaysNotUploaded;
    }
    // The average is rounded half up: 10 steps over 4 days gives (10 + 2) / 4 = 3.
    if (!days.empty())
        s.m_Average = static_cast<int>((s.m_Total + static_cast<long long>(days.size()) / 2) /
                                       static_cast<long long>(days.size()));
    return s;
}

std::string ShiftDay(const std::string& day, int delta) {
    long days = 0;
    // The shift goes by the day count, so ShiftDay("20240228", 2) crosses the leap day and gives
    // "20240301".
    if (!ParseDay(day, days)) return day;
    return CivilFromDays(days + delta);
}

int DayOfWeek(const std::string& day) {
    long days = 0;
    // Adding 7 lifts C++'s negative remainder for days before 1970. The day before, -1, gives (-1
    // + 7 + 3) % 7 = 2, a Wednesday.
    if (!ParseDay(day, days)) return -1;
    // 1970-01-01 was a Thursday (3 counting from Monday).
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

std::optional<HistoryFormat> HistoryFormatOfFile(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    // A dot before the last "/" is part of a folder name, so "dir.v2/report" has no extension and
    // gives nullopt.
    if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos) return {};
    std::string ext = fileName.substr(dot + 1);
    // The extension is lowered first, so "report.CSV" and "report.csv" both give kCsv. A name
    // ending in "." has an empty extension and gives nullopt.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "csv") return HistoryFormat::kCsv;
    if (ext == "json") return HistoryFormat::kJson;
    return {};
}

std::string FormatHistory(const std::vector<HistoryExportPart>& parts, HistoryRows rows,
                          HistoryFormat format) {
    // Every format other than kCsv gets JSON.
    return format == HistoryFormat::kCsv ? Csv(parts, rows) : Json(parts, rows);
}

std::string HistoryDateText(const std::string& day) {
    if (!AllDigits(day, 8)) return day;
    return day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2);
}

std::string HistoryHourText(const std::string& hourKey) {
    if (!AllDigits(hourKey, 10)) return hourKey;
    // Worked example: "2024030509" becomes "2024-03-05 09:00"; a key that is not ten digits comes
    // back unchanged.
    return HistoryDateText(hourKey.substr(0, 8)) + " " + hourKey.substr(8, 2) + ":00";
}

}  // namespace podrix
