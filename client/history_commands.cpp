/*
 * Handles the --history and --export-history switches at the console. The arguments are parsed
 * into a Request and checked for switches that conflict, and then the history file is opened
 * read-only. Print writes a table of daily steps for the last five weeks to `out`. Export gathers
 * day or hour rows for the chosen pedometers and writes them as one text. Each failure prints one
 * line on `err` and returns a nonzero exit status from the header.
 */
#include "client/history_commands.h"

#include <cstring>
#include <optional>
#include <vector>

#include "foundation/logging.h"
#include "platform/files.h"
#include "store/history/history_export.h"
#include "store/history/history_store.h"

namespace podrix {
namespace {

constexpr int kWeeksShown = 5;

// Filled by the argument loop. A print and a non-empty exportFile are not accepted together, and
// hours is accepted only with an export.
struct Request {
    bool print = false;
    std::string exportFile;
    std::string serial;
    bool hours = false;
};

// Writes the usage line and returns kHistoryUsage, so a caller can return its result directly.
int Usage(std::FILE* err, const std::string& what) {
    std::fprintf(err, "podrix: %s (podrix --help lists the switches)\n", what.c_str());
    return kHistoryUsage;
}

// The pedometers the request covers: one serial (every account), or all.
std::vector<HistoryDevice> Chosen(HistoryStore& store, const std::string& serial) {
    std::vector<HistoryDevice> chosen;
    for (HistoryDevice& d : store.Devices()) {
        // An empty serial keeps every stored pedometer. Otherwise it keeps each entry with that
        // serial, which can be more than one when the serial appears under several accounts.
        if (serial.empty() || d.m_Serial == serial) chosen.push_back(std::move(d));
    }
    return chosen;
}

int Export(HistoryStore& store, const Request& r, HistoryFormat format, std::FILE* err) {
    std::vector<HistoryExportPart> parts;
    size_t rows = 0;
    for (const HistoryDevice& d : Chosen(store, r.serial)) {
        HistoryExportPart part;
        part.m_Device = d;
        if (r.hours) {
            part.m_Hours = store.Hours(d.m_Serial, d.m_Account);
            rows += part.m_Hours.size();
        } else {
            part.m_Days = store.Days(d.m_Serial, d.m_Account);
            rows += part.m_Days.size();
        }
        parts.push_back(std::move(part));
    }
    // When no rows are found for any chosen pedometer, nothing is written and the exit status is
    // kHistoryNothingKept.
    if (rows == 0) {
        std::fprintf(err, "podrix: nothing kept%s%s\n", r.serial.empty() ? "" : " for ",
                     r.serial.c_str());
        return kHistoryNothingKept;
    }
    const std::string text =
        FormatHistory(parts, r.hours ? HistoryRows::kHours : HistoryRows::kDays, format);
    platform::FileError error;
    // The whole text is formatted before this one write call; on failure the reason goes both to
    // the log and to standard error.
    if (!platform::WriteFileAtomically(r.exportFile, text, &error)) {
        LogMajor("history: '%s' not written (%s: %s)", r.exportFile.c_str(), error.step,
                 error.reason.c_str());
        std::fprintf(err, "podrix: %s not written: %s\n", r.exportFile.c_str(),
                     error.reason.c_str());
        return kHistoryNotWritten;
    }
    return 0;
}

int Print(HistoryStore& store, const Request& r, const std::string& today, std::FILE* out,
          std::FILE* err) {
    const std::vector<HistoryDevice> devices = Chosen(store, r.serial);
    // With five weeks shown, today moves back 34 days, so the window holds today and the 34 days
    // before it, 35 days in all.
    const std::string first = ShiftDay(today, -(kWeeksShown * 7 - 1));
    bool any = false;
    for (const HistoryDevice& d : devices) {
        const std::vector<HistoryDay> days = store.Days(d.m_Serial, d.m_Account, first, today);
        // A pedometer with no day in the window prints nothing, not even its header.
        if (days.empty()) continue;
        if (any) std::fputc('\n', out);
        any = true;
        std::fprintf(out, "pedometer %s, account %s, goal %d steps\n", d.m_Serial.c_str(),
                     d.m_Account.empty() ? "-" : d.m_Account.c_str(), d.m_Goal);
        std::fprintf(out, "%-10s  %6s  %-4s  %s\n", "date", "steps", "goal", "uploaded");
        for (const HistoryDay& day : days) {
            // A goal of 0 or less never counts as reached. With a goal of 8000, 8000 steps print
            // yes and 7999 print no.
            const bool reached = d.m_Goal > 0 && day.m_StepNumber >= d.m_Goal;
            std::fprintf(out, "%-10s  %6d  %-4s  %s\n", HistoryDateText(day.m_Date).c_str(),
                         day.m_StepNumber, reached ? "yes" : "no", day.m_Uploaded ? "yes" : "no");
        }
    }
    if (!any) {
        std::fprintf(err, "podrix: nothing kept in the last %d weeks%s%s\n", kWeeksShown,
                     r.serial.empty() ? "" : " for ", r.serial.c_str());
        return kHistoryNothingKept;
    }
    return 0;
}

}  // namespace

// Only exact matches count, so '--history=x' does not select the history mode.
bool NamesHistorySwitch(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--history") == 0 || std::strcmp(argv[i], "--export-history") == 0)
            return true;
    }
    return false;
}

int RunHistorySwitches(int argc, char** argv, const std::string& historyFile,
                       const std::string& today, std::FILE* out, std::FILE* err) {
    Request r;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--history") {
            r.print = true;
        } else if (arg == "--export-history") {
            // A missing or empty value is a usage error. Otherwise ++i consumes the value, so the
            // loop does not read it as a switch. A repeated switch keeps its last value.
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return Usage(err, "--export-history needs FILE");
            r.exportFile = argv[++i];
        } else if (arg == "--serial") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage(err, "--serial needs SERIAL");
            r.serial = argv[++i];
        } else if (arg == "--hours") {
            r.hours = true;
        } else {
            return Usage(err, "'" + arg + "' does not go with --history or --export-history");
        }
    }
    if (r.print && !r.exportFile.empty())
        return Usage(err, "--history and --export-history are asked one at a time");
    if (r.print && r.hours) return Usage(err, "--hours goes with --export-history");
    // The format comes from the export file's ending and is checked before the store is opened, so
    // a bad name fails without touching the history file.
    std::optional<HistoryFormat> format;
    if (!r.exportFile.empty()) {
        format = HistoryFormatOfFile(r.exportFile);
        if (!format)
            return Usage(err,
                         "--export-history: '" + r.exportFile + "' does not end in .csv or .json");
    }

    // An empty history path skips Open. Both that case and a store that comes back empty end with
    // kHistoryNothingKept.
    std::unique_ptr<HistoryStore> store =
        historyFile.empty() ? nullptr
                            : HistoryStore::Open(historyFile, HistoryStore::Access::kRead);
    if (!store) {
        std::fprintf(err, "podrix: nothing kept (no history in %s)\n", historyFile.c_str());
        return kHistoryNothingKept;
    }
    return r.print ? Print(*store, r, today, out, err) : Export(*store, r, *format, err);
}

}  // namespace podrix
