// The records the two programs exchange through the device data files, and the main program's
// per-pedometer record. Members carry the names the files and the server use (m_StepNumber is
// the upload's StepNumber). All strings are narrow text in the code page of the CODE_PAGE
// setting, exactly as they stand in the files.
#pragma once

#include <string>
#include <vector>

namespace podrix {

// "Not parsed yet": the initial value of every date, key or time-stamp field read from a file.
inline constexpr char kUnparsedDate[] = "1900000000";
// The reader program's last-read date when no last upload is known.
inline constexpr char kNoLastUploadDate[] = "19000101";

// One line of a connect-info file: which pedometer a reading found and on which port.
struct DeviceConnectInfo {
    int m_TypeCode = 0;
    std::string m_DeviceSerial;
    std::string m_TimeStamp = kUnparsedDate;  // T of the reading
    int m_Port = -1;                          // the number after "COM"
};

// The pedometer's own settings and clock, as kept on the device.
struct PedInitInfo {
    int m_Stride = 0;
    int m_Weight = 0;
    int m_Goal = 0;
    std::string m_InitDateTime = kUnparsedDate;  // "YYYY/MM/DD hh:mm:ss"
};

struct PedDayInfo {
    std::string m_Time = kUnparsedDate;  // the day, YYYYMMDD
    int m_StepNumber = 0;
    int m_WalkDistance = 0;
    int m_WalkTime = 0;
    double m_CalorieConsumed = 0;
    double m_FatConsumed = 0;
    double m_ExerciseAmount = 0;
    int m_DayPacket = 0;  // the device's day record number
};

struct PedHourInfo {
    std::string m_HourKey = kUnparsedDate;  // YYYYMMDDhh
    int m_HourValue1 = 0;
    int m_HourValue2 = 0;
    int m_HourValue3 = 0;
    int m_HourValue4 = 0;
    int m_HourPacket = 0;  // the device's hour record number
};

// Where the reader program's reading ended.
struct PackageInfo {
    int m_LastDayID = -1;
    int m_LastHourID = -1;
    std::string m_LastUploadDate = kNoLastUploadDate;  // YYYY/MM/DD, or "19000101"
};

// The main program's record of one pedometer: filled from the data files and by the bind check
// and the upload. Not thread-safe; one worker uses it at a time.
struct DeviceRecord {
    std::string m_UserName;  // bind check
    int m_Weight = 0;        // server's, at most 160; 0 when the server gave none
    std::string m_UserURL;   // web address the upload returned
    std::string m_DeviceSerial;
    PedInitInfo m_InitInfo;               // init-info file
    std::vector<PedDayInfo> m_DayList;    // day file, in file order, only the new days
    std::vector<PedHourInfo> m_HourList;  // hour file, in file order, only the new hours
    int m_GoalStepNum = 0;                // server's, at most 30000
    int m_StepWidth = 0;                  // server's, at most 120
    int m_LastDayID = -1;                 // bind check; then the package file
    int m_LastHourID = -1;                // bind check; then the package file
    std::string m_LastUploadDate;  // bind check (14 digits); then the package file (YYYY/MM/DD)
    std::string m_TimeStamp;       // bind check's server time, 14 digits
    std::string m_UpdateUrl;       // bind check
    int m_TypeCode = 0;            // model type code of the connect entry
};

}  // namespace podrix
