// The history half of the control object: after a cycle, every record of the readings in the
// data folder goes into the user's history file with whether it reached the service.

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>

#include "client/control/podrix_control.h"
#include "foundation/codepage.h"
#include "foundation/env_utils.h"
#include "foundation/logging.h"
#include "foundation/model_table.h"
#include "net/message/upload_request.h"
#include "platform/files.h"
#include "store/device_files.h"
#include "store/history/history_store.h"

namespace podrix {
namespace {

// A printf format with a single %s, which receives the path that HistoryStore::Open reports
// through `aside` after it moves a damaged history file out of the way.
constexpr char kHistoryMovedAside[] =
    "您的步数历史记录文件已损坏，已另存为“%s”，并已新建历史记录。";

// The day after each day of `days` (YYYYMMDD): hours 0 and 1 of those days go up with the day
// before them.
std::set<std::string> NextDays(const std::vector<std::string>& days) {
    std::set<std::string> next;
    for (const std::string& d : days) {
        // Only eight-digit dates are split, so atoi never sees other characters; for example
        // "20240313" becomes NextDate(2024, 3, 13).
        if (d.size() != 8 || !IsAllDigits(d)) continue;
        next.insert(NextDate(std::atoi(d.substr(0, 4).c_str()), std::atoi(d.substr(4, 2).c_str()),
                             std::atoi(d.substr(6, 2).c_str())));
    }
    return next;
}

}  // namespace

// An empty function means KeepHistory sends no notice when the history file is moved aside.
void CPodrixControl::SetHistoryNoticeSender(std::function<void(const std::string&)> send) {
    m_historyNotice = std::move(send);
}

// Keeps at most one note per serial, because an earlier note for the same pedometer is removed
// before the new one is appended. sentDays is filled only when `uploaded` is set, and KeepHistory
// reads these notes later to mark records.
void CPodrixControl::NoteHistory(const DeviceRecord& record, const std::string& keptFrom,
                                 bool uploaded) {
    HistoryNote note;
    note.serial = record.m_DeviceSerial;
    note.account = CodePageToUtf8Lossy(record.m_UserName);
    // Together with keptFrom, this lets KeepHistory count every date before keptFrom as uploaded.
    note.bound = true;
    note.keptFrom = keptFrom;
    note.uploaded = uploaded;
    if (uploaded) {
        for (const PedDayInfo& d : record.m_DayList) note.sentDays.push_back(d.m_Time);
    }
    // A server goal below 1 falls back to the init-info goal; for example, m_GoalStepNum 0 with an
    // init goal of 10000 gives 10000.
    note.goal = record.m_GoalStepNum >= 1 ? record.m_GoalStepNum : record.m_InitInfo.m_Goal;
    // A later upload of the same pedometer (after a binding) says more than an earlier one.
    m_historyNotes.erase(
        std::remove_if(m_historyNotes.begin(), m_historyNotes.end(),
                       [&](const HistoryNote& n) { return n.serial == note.serial; }),
        m_historyNotes.end());
    m_historyNotes.push_back(std::move(note));
}

// Collects every connect file's reading from the data folder, re-reads all of its init, day and
// hour records without any last-upload cut, marks each one as uploaded or not from this cycle's
// notes, and hands the result to HistoryStore::Keep. Every failure either returns early or is
// logged, and none is passed back to the caller.
void CPodrixControl::KeepHistory() {
    std::vector<HistoryNote> notes;
    // Swapping first empties m_historyNotes on every path, early returns and exceptions included,
    // so each cycle's notes are used only once.
    notes.swap(m_historyNotes);
    try {
        if (!SetDataPath()) return;
        // A set m_historyFile takes the place of the default path.
        const std::string path = m_historyFile.empty() ? HistoryFilePath() : m_historyFile;
        if (path.empty()) return;

        std::vector<DeviceConnectInfo> entries;
        platform::FileError error;
        std::unique_ptr<platform::Folder> folder = platform::Folder::Open(m_DataPath, &error);
        if (!folder) return;
        std::vector<std::string> names = folder->FileNames();
        // Sorting makes the entries come in file-name order rather than the folder's listing
        // order.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const size_t in = name.find("_In_");
            // Names that begin with "_In_" have nothing before the marker and are skipped.
            if (in == std::string::npos || in == 0) continue;
            GetDeviceConnectInfo(m_DataPath + name, entries);
        }
        // With no connect entries the history file is never opened, so it is not created.
        if (entries.empty()) return;

        std::string aside;
        std::unique_ptr<HistoryStore> store =
            HistoryStore::Open(path, HistoryStore::Access::kWrite, &aside);
        // The notice goes out even when the store still could not be opened afterwards.
        if (!aside.empty() && m_historyNotice) {
            char text[1024];
            std::snprintf(text, sizeof text, kHistoryMovedAside, aside.c_str());
            m_historyNotice(text);
        }
        if (!store) {
            LogMajor("history: not kept, the history file cannot be used");
            return;
        }
        const std::vector<HistoryDevice> known = store->Devices();

        std::vector<HistoryReading> readings;
        for (const DeviceConnectInfo& entry : entries) {
            // Unknown models are skipped, so they never reach the history.
            if (!IsKnownModel(entry.m_TypeCode)) continue;
            const std::string& s = entry.m_DeviceSerial;
            const int m = entry.m_TypeCode;
            const std::string& t = entry.m_TimeStamp;
            // Every record of the files: no last-upload day, so nothing is left out.
            DeviceRecord files;
            files.m_TypeCode = m;
            auto init = InitInfoFileName(s, m, t);
            auto day = DayInfoFileName(s, m, t);
            auto hour = HourInfoFileName(s, m, t);
            // All three file names must be available, but only the day file's read can skip the
            // reading; the results of the init and hour reads are ignored.
            if (!init || !day || !hour) continue;
            podrix::GetPedInitInfoList(m_DataPath + *init, files);
            if (!podrix::GetPedDayInfoList(m_DataPath + *day, files)) continue;
            podrix::GetPedHourInfoList(m_DataPath + *hour, files);

            // A note from this cycle's NoteHistory, matched by serial, decides the account and
            // which dates were sent.
            auto noted = std::find_if(notes.begin(), notes.end(),
                                      [&](const HistoryNote& n) { return n.serial == s; });
            HistoryNote note;
            if (noted != notes.end()) {
                note = *noted;
            } else {
                // Not uploaded in this cycle (the service was away, or the pedometer belongs
                // to nobody yet): kept under the account it was last kept under.
                note.serial = s;
                // Without a note, sentDays stays empty and the account stays empty unless a known
                // device has this serial.
                note.goal = files.m_InitInfo.m_Goal;
                for (const HistoryDevice& d : known) {
                    if (d.m_Serial == s) {
                        note.account = d.m_Account;
                        break;
                    }
                }
            }
            const std::set<std::string> sent(note.sentDays.begin(), note.sentDays.end());
            const std::set<std::string> after = NextDays(note.sentDays);
            auto heldBefore = [&](const std::string& date) {
                // YYYYMMDD strings sort in date order, so a plain string comparison finds the
                // earlier dates.
                return note.bound && date < note.keptFrom;
            };

            HistoryReading r;
            r.m_Device = {s, note.account, m, note.goal, t};
            for (const PedDayInfo& d : files.m_DayList) {
                HistoryDay h;
                h.m_Date = d.m_Time;
                h.m_StepNumber = d.m_StepNumber;
                h.m_WalkDistance = d.m_WalkDistance;
                h.m_WalkTime = d.m_WalkTime;
                h.m_CalorieConsumed = d.m_CalorieConsumed;
                h.m_FatConsumed = d.m_FatConsumed;
                h.m_ExerciseAmount = d.m_ExerciseAmount;
                h.m_DayPacket = d.m_DayPacket;
                h.m_Uploaded = sent.count(d.m_Time) != 0 || heldBefore(d.m_Time);
                r.m_Days.push_back(std::move(h));
            }
            for (const PedHourInfo& x : files.m_HourList) {
                HistoryHour h;
                h.m_HourKey = x.m_HourKey;
                h.m_HourValue1 = x.m_HourValue1;
                h.m_HourValue2 = x.m_HourValue2;
                h.m_HourValue3 = x.m_HourValue3;
                h.m_HourValue4 = x.m_HourValue4;
                h.m_HourPacket = x.m_HourPacket;
                // The first eight characters of an hour key are its date and the next two are its
                // hour; a key shorter than ten characters gets an empty hour.
                const std::string date = x.m_HourKey.substr(0, 8);
                const std::string hh = x.m_HourKey.size() >= 10 ? x.m_HourKey.substr(8, 2) : "";
                // An hour counts as sent with its own day, or as hour 00 or 01 of the day after a
                // sent day: with 20240315 sent, 2024031600 and 2024031601 are marked. Hours whose
                // day was never sent and is not before keptFrom stay unmarked.
                h.m_Uploaded = sent.count(date) != 0 ||
                               ((hh == "00" || hh == "01") && after.count(date) != 0) ||
                               heldBefore(date);
                r.m_Hours.push_back(std::move(h));
            }
            readings.push_back(std::move(r));
        }
        if (readings.empty()) return;
        // A failed Keep is not logged here; its result changes only the info log.
        if (store->Keep(readings))
            LogInfo("history: kept the reading of %zu pedometer(s)", readings.size());
    } catch (const std::exception& e) {
        // Catching here keeps any exception thrown while keeping history from reaching the cycle
        // that called this.
        LogMajor("history: not kept [%s]", e.what());
    }
}

}  // namespace podrix
