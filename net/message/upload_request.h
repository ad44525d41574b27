// How one pedometer's records become a DataUpload request: the values of each day (the
// server's settings where it has them), and the hours grouped under their day in 26 slots
// (0-23 that day, 24 and 25 the hours 0 and 1 of the next day).
#pragma once

#include <string>

#include "foundation/device_records.h"
#include "net/message/podrix_message.h"
#include "net/wire/commands.h"

namespace podrix {

enum class UploadAssembly {
    kReady,          // `request` holds every day and hour group
    kNothingToSend,  // no day: nothing the service lacks (hours travel with their day)
    kBadDate,        // a day without date ("dayInfoIt->m_Time ERROR"), or one that is not YYYYMMDD
                     // with a plausible year, month and day
};

// Fills `request` from `record` (serial, model type code, LastDayID, LastHourID, days, hours).
// `latest` starts with the pedometer time to compare against and receives the values of each
// day whose date is not older (byte-wise) than it. `badDate` names the offending date.
UploadAssembly AssembleUpload(const DeviceRecord& record, const std::u16string& sequenceId,
                              LastUploadTexts& latest, DataUploadRequest& request,
                              std::string& badDate);

// "YYYYMMDD" of the calendar day after `date` (YYYYMMDD, already checked). Pure calendar
// arithmetic: a day with a daylight-saving change still has exactly one next day.
std::string NextDate(int year, int month, int day);

}  // namespace podrix
