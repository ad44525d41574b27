// The device data files of one reading: names, line layouts, writers (reader program) and
// readers (main program).
//
// Every file lies directly in the data folder and is written whole (never appended to) in the
// code page of the CODE_PAGE setting, lines ended by CR LF. Writers first write a temporary file
// and rename it, so a failed write (a full disk) leaves no partial file under a data file's name.
// Texts that become part of a file name (device serial, model) or of a line are checked first: a
// text that could leave the data folder or break a line is refused with a log line.
//
// Thread safety: the functions keep no state; the files themselves are the shared resource.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/device_records.h"

namespace podrix {

// The files of one reading share the folder, the time stamp T, the model and the serial.
struct ReadingFiles {
    std::string m_dataDir;    // the data folder, with the trailing "/"
    std::string m_timeStamp;  // T: "%04d%02d%02d%02d%02d%02d" of local time at the start
    int m_typeCode = 0;       // model type code, 1 to 6
    std::string m_serial;     // device serial as the device library returned it
};

// File names (without folder). nullopt, logged, when the model code is not in the table, the
// serial is not a safe name part or T is not 14 digits.
std::optional<std::string> ConnectInfoFileName(int typeCode, const std::string& timeStamp);
std::optional<std::string> InitInfoFileName(const std::string& serial, int typeCode,
                                            const std::string& timeStamp);
std::optional<std::string> DayInfoFileName(const std::string& serial, int typeCode,
                                           const std::string& timeStamp);
std::optional<std::string> HourInfoFileName(const std::string& serial, int typeCode,
                                            const std::string& timeStamp);
std::optional<std::string> PackageInfoFileName(const std::string& serial, int typeCode,
                                               const std::string& timeStamp);
std::optional<std::string> BindInfoFileName(const std::string& serial, int typeCode);

// The hour key YYYYMMDDhh of an hour record: the date text followed by the first part of the
// time text; nullopt when the time text does not split at ":" into at least three parts (such
// records are not written).
std::optional<std::string> MakeHourKey(const std::string& dateText, const std::string& timeText);

// Writers. Each returns true when the whole file was written; false (logged) when a name part or
// text field is refused or the file cannot be written.
bool WriteDeviceConnectInfo(const ReadingFiles& reading, int port);
bool WritePedInitInfo(const ReadingFiles& reading, const PedInitInfo& info);
bool WriteQS510DayInfo(const ReadingFiles& reading, const std::vector<PedDayInfo>& days);
bool WriteQS510HourInfo(const ReadingFiles& reading, const std::vector<PedHourInfo>& hours);
bool WritePackageInfo(const ReadingFiles& reading, const PackageInfo& package);
// One line without line end: serial, UserName, LastDayID, LastHourID, YYYY/MM/DD, weight, stride,
// goal, YYYY/MM/DD hh:mm:ss. The record's TimeStamp must have 14 characters.
bool WritePedBindInfo(const std::string& path, const DeviceRecord& record);

// Readers. The connect-info reader returns true when the file could be opened (also when no
// line was usable). The other files are written whole by the reader program, so any damage (a
// line that cannot be read, a field that is no clean number, an impossible value, a last line
// without line end, a read error) makes the reader return false, logged, taking nothing: a
// damaged file is a failed reading, never a part of one.
//
// Connect info: first line only; appends one entry to `list` when the line has four fields and
// its serial and time stamp are safe name parts.
bool GetDeviceConnectInfo(const std::string& path, std::vector<DeviceConnectInfo>& list);
// Each line overwrites record.m_InitInfo; nothing is taken when record.m_TypeCode is not a known
// model (true).
bool GetPedInitInfoList(const std::string& path, DeviceRecord& record);
// Replace record.m_DayList / m_HourList with the lines dated on or after record.m_LastUploadDate
// without its last six characters (emptied when the file is damaged). Dates must be calendar
// dates, hours 00-23, counts and amounts not negative.
bool GetPedDayInfoList(const std::string& path, DeviceRecord& record);
bool GetPedHourInfoList(const std::string& path, DeviceRecord& record);
// First line only; last day and hour numbers of -1 or more.
bool GetPackageInfoList(const std::string& path, DeviceRecord& record);

}  // namespace podrix
