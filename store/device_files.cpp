/*
 * Builds the names of the per-reading data files, writes those files, and reads them back into
 * DeviceRecord fields. Every name is checked first: the model must be known, the serial must be a
 * safe name part, and the reading time stamp must be 14 digits. A refused part yields nullopt and
 * no file. Writers build comma-separated lines ending in CR LF and hand the whole text to
 * WriteFileAtomically. Readers take one line at a time from LineReader, pass it through
 * WholeLineFields or UsableFields, and parse numbers with FieldReader, which logs every bad field
 * before the file is refused.
 */
#include "store/device_files.h"

#include <string_view>

#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "store/text_io.h"

namespace podrix {
namespace {

using store::LineIssue;
using store::Printable;
using store::TextLine;

// Empty text is not digits, so a missing field never passes as a number.
bool IsDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// An unknown type code is logged here once, so callers only need to test for null.
const char* CheckedModel(int typeCode) {
    const char* model = ModelName(typeCode);
    if (model == nullptr)
        LogMajor("Model type code %d is not a known model; no file written", typeCode);
    return model;
}

bool CheckedSerial(const std::string& serial) {
    if (const char* why = store::UnsafeNamePart(serial)) {
        LogMajor("Device serial [%s] refused: %s", Printable(serial).c_str(), why);
        return false;
    }
    return true;
}

bool CheckedTimeStamp(const std::string& timeStamp) {
    if (timeStamp.size() != 14 || !IsDigits(timeStamp)) {
        LogMajor("Reading time stamp [%s] refused: not 14 digits", Printable(timeStamp).c_str());
        return false;
    }
    return true;
}

// Builds serial_model_kind_timestamp.dat. The three checks run in that order and stop at the first
// failure, so only that one is logged.
std::optional<std::string> ReadingFileName(const std::string& serial, int typeCode,
                                           const std::string& timeStamp, const char* kind) {
    const char* model = CheckedModel(typeCode);
    if (model == nullptr || !CheckedSerial(serial) || !CheckedTimeStamp(timeStamp))
        return std::nullopt;
    return serial + "_" + model + "_" + kind + "_" + timeStamp + ".dat";
}

bool CheckedField(const char* what, const std::string& text) {
    if (const char* why = store::UnsafeField(text)) {
        LogMajor("%s [%s] refused: %s", what, Printable(text).c_str(), why);
        return false;
    }
    return true;
}

// A nullopt name means an earlier check already logged the refusal. dataDir is joined to the name
// with no separator, so it must end in '/'.
bool WriteDataFile(const std::string& dataDir, const std::optional<std::string>& name,
                   const std::string& content) {
    if (!name) return false;
    if (dataDir.empty()) {
        LogMajor("No data folder for '%s'; no file written", name->c_str());
        return false;
    }
    return store::WriteFileAtomically(dataDir + *name, content);
}

// The reader writes every file whole and never a field that is not a number: a field that
// is no clean number, or a value no pedometer records, means the file was damaged (a full disk,
// a file cut short or changed by hand). Each such field is logged and fails the file.
class FieldReader {
public:
    // Holds a reference to the path, so the reader must not outlive the string it was built from.
    FieldReader(const std::string& path, int line) : m_path(path), m_line(line) {}

    // A whole number of at least `min`.
    int Int(std::string_view field, int index, int min = 0) {
        bool clean = false;
        // The value is returned even when refused. Callers read every field and test Ok() once, so
        // each bad field of a line is logged, not just the first.
        int value = store::ParseInt(field, &clean);
        if (!clean) {
            LogMajor("Field %d of line %d in '%s' is not a whole number [%s]", index, m_line,
                     m_path.c_str(), Printable(field).c_str());
            m_ok = false;
        } else if (value < min) {
            Impossible(field, index);
        }
        return value;
    }

    // A number of at least 0.
    double Double(std::string_view field, int index) {
        bool clean = false;
        double value = store::ParseDouble(field, &clean);
        if (!clean) {
            LogMajor("Field %d of line %d in '%s' is not a number [%s]", index, m_line,
                     m_path.c_str(), Printable(field).c_str());
            m_ok = false;
        } else if (value < 0) {
            Impossible(field, index);
        }
        return value;
    }

    // Readers also call this directly for fields that parse but fail a format check, such as a
    // date that is not a calendar day.
    void Impossible(std::string_view field, int index) {
        LogMajor("Field %d of line %d in '%s' is impossible [%s]", index, m_line, m_path.c_str(),
                 Printable(field).c_str());
        m_ok = false;
    }

    // False once a field was refused.
    bool Ok() const { return m_ok; }

private:
    const std::string& m_path;
    int m_line;
    bool m_ok = true;
};

// A calendar date YYYYMMDD from 1900 on.
bool IsDate(std::string_view text) {
    // Parsing each part cannot fail here, because all eight characters are already known to be
    // digits.
    if (text.size() != 8 || !IsDigits(text)) return false;
    const int year = store::ParseInt(text.substr(0, 4));
    const int month = store::ParseInt(text.substr(4, 2));
    const int day = store::ParseInt(text.substr(6, 2));
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || month < 1 || month > 12 || day < 1) return false;
    // Gregorian leap rule: years 2000 and 2024 give February 29 days, while 1900 and 2100 give 28.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// An hour key YYYYMMDDhh.
bool IsHourKey(std::string_view text) {
    // The hour must be two digits below 24, so 00 to 23 pass and 24 fails.
    return text.size() == 10 && IsDate(text.substr(0, 8)) && IsDigits(text.substr(8)) &&
           store::ParseInt(text.substr(8)) < 24;
}

// The fields of a line when it is usable, else empty with the reason and `consequence` logged.
std::vector<std::string_view> UsableFields(const TextLine& line, const std::string& path,
                                           size_t minFields, const char* consequence) {
    // Too-long and binary lines are refused before splitting, so their text is never broken into
    // fields.
    if (line.issue == LineIssue::kTooLong) {
        LogMajor("Line %d of '%s' is longer than %zu characters; %s", line.number, path.c_str(),
                 store::kMaxLineLength, consequence);
        return {};
    }
    if (line.issue == LineIssue::kBinary) {
        LogMajor("Line %d of '%s' holds control characters or binary data; %s", line.number,
                 path.c_str(), consequence);
        return {};
    }
    std::vector<std::string_view> fields = store::SplitFields(line.text);
    // Lines with more than minFields fields are accepted; callers read only the fields they need.
    if (fields.size() < minFields) {
        LogMajor("Line %d of '%s' has %zu fields, %zu needed; %s", line.number, path.c_str(),
                 fields.size(), minFields, consequence);
        return {};
    }
    return fields;
}

constexpr char kDamaged[] = "the file is damaged";

// The fields of a line of a file written whole, or empty (logged) when the line shows damage:
// unusable, too few fields, or a last line without its line end (the file was cut short).
std::vector<std::string_view> WholeLineFields(const TextLine& line, const std::string& path,
                                              size_t minFields) {
    // Only a line with no other issue is judged for a missing line end. A line already flagged
    // goes on to UsableFields and is reported by its own issue instead.
    if (line.issue == LineIssue::kNone && !line.ended) {
        LogMajor("Line %d of '%s' has no line end; %s", line.number, path.c_str(), kDamaged);
        return {};
    }
    return UsableFields(line, path, minFields, kDamaged);
}

// The last upload's day: LastUploadDate without its last six characters (YYYYMMDD of a
// 14-digit time stamp).
std::string_view LastUploadDay(const std::string& lastUploadDate) {
    std::string_view u(lastUploadDate);
    // A text of six characters or fewer gives an empty day, and every date compares on or after
    // empty text, so nothing is filtered. A 14-digit stamp YYYYMMDDhhmmss gives its YYYYMMDD part.
    return u.size() <= 6 ? std::string_view() : u.substr(0, u.size() - 6);
}

// Plain byte-wise comparison; on equal prefixes the shorter text is the smaller.
bool IsOnOrAfter(std::string_view date, std::string_view lastDay) {
    // Dates of equal length in digits compare in calendar order, so a day equal to lastDay is kept
    // and the day before it is dropped.
    return date.compare(lastDay) >= 0;
}

}  // namespace

// Only the first eight characters of the stamp reach the name. An 8-digit date and a 14-digit
// stamp of the same day therefore give the same <model>_In_<date>.dat file.
std::optional<std::string> ConnectInfoFileName(int typeCode, const std::string& timeStamp) {
    const char* model = CheckedModel(typeCode);
    if (model == nullptr) return std::nullopt;
    if ((timeStamp.size() != 8 && timeStamp.size() != 14) || !IsDigits(timeStamp)) {
        LogMajor("Time stamp [%s] refused: not 8 or 14 digits", Printable(timeStamp).c_str());
        return std::nullopt;
    }
    return std::string(model) + "_In_" + timeStamp.substr(0, 8) + ".dat";
}

std::optional<std::string> InitInfoFileName(const std::string& serial, int typeCode,
                                            const std::string& timeStamp) {
    return ReadingFileName(serial, typeCode, timeStamp, "InitInfo");
}

std::optional<std::string> DayInfoFileName(const std::string& serial, int typeCode,
                                           const std::string& timeStamp) {
    return ReadingFileName(serial, typeCode, timeStamp, "DataDayInfo");
}

std::optional<std::string> HourInfoFileName(const std::string& serial, int typeCode,
                                            const std::string& timeStamp) {
    return ReadingFileName(serial, typeCode, timeStamp, "DataHourInfo");
}

std::optional<std::string> PackageInfoFileName(const std::string& serial, int typeCode,
                                               const std::string& timeStamp) {
    return ReadingFileName(serial, typeCode, timeStamp, "PackageInfo");
}

std::optional<std::string> BindInfoFileName(const std::string& serial, int typeCode) {
    const char* model = CheckedModel(typeCode);
    if (model == nullptr || !CheckedSerial(serial)) return std::nullopt;
    return serial + "_" + model + "_BindInfo.dat";
}

std::optional<std::string> MakeHourKey(const std::string& dateText, const std::string& timeText) {
    // Appends the text before the first ':' to the date: a date D and time "10:15:00" give D +
    // "10". A time with fewer than three colon-separated parts gives nullopt. The parts are not
    // checked for digits.
    std::vector<std::string_view> parts = store::SplitFields(timeText, ':');
    if (parts.size() < 3) return std::nullopt;
    return dateText + std::string(parts[0]);
}

bool WriteDeviceConnectInfo(const ReadingFiles& reading, int port) {
    std::optional<std::string> name = ConnectInfoFileName(reading.m_typeCode, reading.m_timeStamp);
    // The file name alone accepts an 8-digit stamp, but the connect line also needs the full
    // 14-digit time stamp and a serial that is a safe name part.
    if (!name || !CheckedSerial(reading.m_serial) || !CheckedTimeStamp(reading.m_timeStamp)) {
        return false;
    }
    // ModelName cannot return null here, because ConnectInfoFileName already checked the type
    // code.
    std::string line = std::string(ModelName(reading.m_typeCode)) + "," + reading.m_serial + "," +
                       std::to_string(port) + "," + reading.m_timeStamp + "\r\n";
    return WriteDataFile(reading.m_dataDir, name, line);
}

bool WritePedInitInfo(const ReadingFiles& reading, const PedInitInfo& info) {
    auto name = InitInfoFileName(reading.m_serial, reading.m_typeCode, reading.m_timeStamp);
    // Only the date-time text is checked. The numbers come from to_string and cannot break the
    // comma-separated line.
    if (!name || !CheckedField("Init date-time", info.m_InitDateTime)) return false;
    std::string line = std::to_string(info.m_Stride) + "," + std::to_string(info.m_Weight) + "," +
                       std::to_string(info.m_Goal) + "," + info.m_InitDateTime + "\r\n";
    return WriteDataFile(reading.m_dataDir, name, line);
}

bool WriteQS510DayInfo(const ReadingFiles& reading, const std::vector<PedDayInfo>& days) {
    auto name = DayInfoFileName(reading.m_serial, reading.m_typeCode, reading.m_timeStamp);
    if (!name) return false;
    std::string content;
    content.reserve(days.size() * 80);
    for (const PedDayInfo& d : days) {
        // A bad date in any entry refuses the whole file before anything is written.
        if (!CheckedField("Day date", d.m_Time)) return false;
        // Fields are written in the order GetPedDayInfoList reads them. The three decimal values
        // use six fixed decimals.
        content += d.m_Time + "," + std::to_string(d.m_StepNumber) + "," +
                   std::to_string(d.m_WalkDistance) + "," + std::to_string(d.m_WalkTime) + "," +
                   store::FormatFixed6(d.m_CalorieConsumed) + "," +
                   store::FormatFixed6(d.m_FatConsumed) + "," +
                   store::FormatFixed6(d.m_ExerciseAmount) + "," + std::to_string(d.m_DayPacket) +
                   "\r\n";
    }
    return WriteDataFile(reading.m_dataDir, name, content);
}

bool WriteQS510HourInfo(const ReadingFiles& reading, const std::vector<PedHourInfo>& hours) {
    auto name = HourInfoFileName(reading.m_serial, reading.m_typeCode, reading.m_timeStamp);
    if (!name) return false;
    std::string content;
    content.reserve(hours.size() * 40);
    for (const PedHourInfo& h : hours) {
        // Each hour line holds the key, four values and the packet, in the order
        // GetPedHourInfoList reads them.
        if (!CheckedField("Hour key", h.m_HourKey)) return false;
        content += h.m_HourKey + "," + std::to_string(h.m_HourValue1) + "," +
                   std::to_string(h.m_HourValue2) + "," + std::to_string(h.m_HourValue3) + "," +
                   std::to_string(h.m_HourValue4) + "," + std::to_string(h.m_HourPacket) + "\r\n";
    }
    return WriteDataFile(reading.m_dataDir, name, content);
}

bool WritePackageInfo(const ReadingFiles& reading, const PackageInfo& package) {
    auto name = PackageInfoFileName(reading.m_serial, reading.m_typeCode, reading.m_timeStamp);
    if (!name || !CheckedField("LastUploadDate", package.m_LastUploadDate)) return false;
    std::string line = std::to_string(package.m_LastDayID) + "," +
                       std::to_string(package.m_LastHourID) + "," + package.m_LastUploadDate +
                       "\r\n";
    return WriteDataFile(reading.m_dataDir, name, line);
}

// Unlike the reading files, this writes to a full path given by the caller, and its single line
// has no line end.
bool WritePedBindInfo(const std::string& path, const DeviceRecord& record) {
    const std::string& ts = record.m_TimeStamp;
    if (ts.size() != 14) {
        LogMajor("Bind info for [%s] not written: server time stamp [%s] has not 14 characters",
                 Printable(record.m_DeviceSerial).c_str(), Printable(ts).c_str());
        return false;
    }
    if (!CheckedField("Device serial", record.m_DeviceSerial) ||
        !CheckedField("User name", record.m_UserName) || !CheckedField("Server time stamp", ts)) {
        return false;
    }
    // A stamp that already holds '/' is kept whole as the date. Otherwise YYYYMMDDhhmmss gives
    // YYYY/MM/DD.
    std::string date = ts.find('/') != std::string::npos
                           ? ts
                           : ts.substr(0, 4) + "/" + ts.substr(4, 2) + "/" + ts.substr(6, 2);
    // A zero in the record means the value is not set; weight, stride and goal then come from the
    // init info.
    int weight = record.m_Weight != 0 ? record.m_Weight : record.m_InitInfo.m_Weight;
    int stride = record.m_StepWidth != 0 ? record.m_StepWidth : record.m_InitInfo.m_Stride;
    int goal = record.m_GoalStepNum != 0 ? record.m_GoalStepNum : record.m_InitInfo.m_Goal;
    // The same 14 characters become YYYY/MM/DD hh:mm:ss; for example, a stamp ending in 101500
    // gives a time of 10:15:00.
    std::string time = ts.substr(0, 4) + "/" + ts.substr(4, 2) + "/" + ts.substr(6, 2) + " " +
                       ts.substr(8, 2) + ":" + ts.substr(10, 2) + ":" + ts.substr(12, 2);
    std::string line =
        record.m_DeviceSerial + "," + record.m_UserName + "," + std::to_string(record.m_LastDayID) +
        "," + std::to_string(record.m_LastHourID) + "," + date + "," + std::to_string(weight) +
        "," + std::to_string(stride) + "," + std::to_string(goal) + "," + time;
    return store::WriteFileAtomically(path, line);
}

// Reads only the first line. An empty or unusable file, or a serial or time stamp that is not a
// safe name part, is logged and still returns true with nothing added. Only a file that cannot be
// opened returns false.
bool GetDeviceConnectInfo(const std::string& path, std::vector<DeviceConnectInfo>& list) {
    store::LineReader reader;
    if (!reader.Open(path)) return false;
    TextLine line;
    if (!reader.Next(line)) {
        LogMajor("'%s' is empty; no connect entry made", path.c_str());
        return true;
    }
    auto fields = UsableFields(line, path, 4, "no connect entry made");
    if (fields.empty()) return true;
    DeviceConnectInfo entry;
    // The model name is matched without regard to case.
    entry.m_TypeCode = ModelTypeCodeIgnoreCase(fields[0]);
    entry.m_DeviceSerial = std::string(fields[1]);
    entry.m_Port = FieldReader(path, line.number).Int(fields[2], 2);
    entry.m_TimeStamp = std::string(fields[3]);
    // Serial and time stamp name the reading's other files: refuse what could leave the folder.
    for (const std::string* part : {&entry.m_DeviceSerial, &entry.m_TimeStamp}) {
        if (const char* why = store::UnsafeNamePart(*part)) {
            LogMajor("Line 1 of '%s': [%s] cannot name a data file (%s); no connect entry made",
                     path.c_str(), Printable(*part).c_str(), why);
            return true;
        }
    }
    list.push_back(entry);
    return true;
}

bool GetPedInitInfoList(const std::string& path, DeviceRecord& record) {
    store::LineReader reader;
    if (!reader.Open(path)) return false;
    // An unknown model leaves the record untouched but still counts as success.
    if (ModelName(record.m_TypeCode) == nullptr) {
        LogMajor("Init info '%s' not taken: model type code %d is not a known model", path.c_str(),
                 record.m_TypeCode);
        return true;
    }
    // Works on a copy, so a damaged file leaves record.m_InitInfo unchanged. With several lines
    // the last one wins, and an empty file keeps the old values.
    PedInitInfo info = record.m_InitInfo;
    TextLine line;
    while (reader.Next(line)) {
        auto fields = WholeLineFields(line, path, 4);
        if (fields.empty()) return false;
        FieldReader numbers(path, line.number);
        info.m_Stride = numbers.Int(fields[0], 0);
        info.m_Weight = numbers.Int(fields[1], 1);
        info.m_Goal = numbers.Int(fields[2], 2);
        info.m_InitDateTime = std::string(fields[3]);
        if (!numbers.Ok()) return false;
    }
    // A read error after the last line also refuses the file.
    if (reader.Failed()) return false;
    record.m_InitInfo = info;
    return true;
}

bool GetPedDayInfoList(const std::string& path, DeviceRecord& record) {
    // The list is cleared first, so any failure, including a file that cannot be opened, leaves
    // the day list empty.
    record.m_DayList.clear();
    store::LineReader reader;
    if (!reader.Open(path)) return false;
    // The view points into record.m_LastUploadDate, which stays unchanged while this function
    // reads.
    std::string_view lastDay = LastUploadDay(record.m_LastUploadDate);
    std::vector<PedDayInfo> days;
    TextLine line;
    while (reader.Next(line)) {
        auto fields = WholeLineFields(line, path, 8);
        if (fields.empty()) return false;
        FieldReader numbers(path, line.number);
        if (!IsDate(fields[0])) numbers.Impossible(fields[0], 0);
        PedDayInfo day;
        day.m_Time = std::string(fields[0]);
        day.m_StepNumber = numbers.Int(fields[1], 1);
        day.m_WalkDistance = numbers.Int(fields[2], 2);
        day.m_WalkTime = numbers.Int(fields[3], 3);
        day.m_CalorieConsumed = numbers.Double(fields[4], 4);
        day.m_FatConsumed = numbers.Double(fields[5], 5);
        day.m_ExerciseAmount = numbers.Double(fields[6], 6);
        day.m_DayPacket = numbers.Int(fields[7], 7);
        if (!numbers.Ok()) return false;
        // Every field is checked even for days that are then dropped, so an old damaged line still
        // fails the file.
        if (IsOnOrAfter(fields[0], lastDay)) days.push_back(std::move(day));
    }
    if (reader.Failed()) return false;
    record.m_DayList = std::move(days);
    return true;
}

bool GetPedHourInfoList(const std::string& path, DeviceRecord& record) {
    // Cleared first for the same reason as the day list: any failure leaves no hours.
    record.m_HourList.clear();
    store::LineReader reader;
    if (!reader.Open(path)) return false;
    std::string_view lastDay = LastUploadDay(record.m_LastUploadDate);
    std::vector<PedHourInfo> hours;
    TextLine line;
    while (reader.Next(line)) {
        auto fields = WholeLineFields(line, path, 6);
        if (fields.empty()) return false;
        FieldReader numbers(path, line.number);
        std::string_view key = fields[0];
        if (!IsHourKey(key)) numbers.Impossible(key, 0);
        PedHourInfo hour;
        hour.m_HourKey = std::string(key);
        hour.m_HourValue1 = numbers.Int(fields[1], 1);
        hour.m_HourValue2 = numbers.Int(fields[2], 2);
        hour.m_HourValue3 = numbers.Int(fields[3], 3);
        hour.m_HourValue4 = numbers.Int(fields[4], 4);
        hour.m_HourPacket = numbers.Int(fields[5], 5);
        if (!numbers.Ok()) return false;
        // Filters by the date part of the hour key, so every hour of the last upload's day is
        // kept.
        if (IsOnOrAfter(key.substr(0, 8), lastDay)) hours.push_back(std::move(hour));
    }
    if (reader.Failed()) return false;
    record.m_HourList = std::move(hours);
    return true;
}

bool GetPackageInfoList(const std::string& path, DeviceRecord& record) {
    store::LineReader reader;
    if (!reader.Open(path)) return false;
    TextLine line;
    if (!reader.Next(line)) {
        LogMajor("'%s' is empty; no package info taken", path.c_str());
        // Unlike the connect file, an empty package file is a failure, and the record is left
        // unchanged.
        return false;
    }
    auto fields = WholeLineFields(line, path, 3);
    if (fields.empty()) return false;
    FieldReader numbers(path, line.number);
    // -1: no record read of that kind.
    const int lastDay = numbers.Int(fields[0], 0, -1);
    const int lastHour = numbers.Int(fields[1], 1, -1);
    if (!numbers.Ok()) return false;
    // The record changes only after both IDs have passed, so a damaged file leaves the previous
    // IDs and date in place.
    record.m_LastDayID = lastDay;
    record.m_LastHourID = lastHour;
    record.m_LastUploadDate = std::string(fields[2]);
    return true;
}

}  // namespace podrix
