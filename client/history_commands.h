// The history at the console, without a window and without the running program:
//   podrix --history [--serial SERIAL]
//   podrix --export-history FILE [--serial SERIAL] [--hours]
// Texts are UTF-8.
#pragma once

#include <cstdio>
#include <string>

namespace podrix {

// Exit statuses of the history switches besides 0.
inline constexpr int kHistoryNothingKept = 1;  // no file, or no row for the choice
inline constexpr int kHistoryUsage = 2;        // a usage error (one line on standard error)
inline constexpr int kHistoryNotWritten = 4;   // the export file could not be written

// Whether the command line names --history or --export-history (then the program does only
// that).
bool NamesHistorySwitch(int argc, char** argv);
// Runs the history switches of the command line; the exit status. `historyFile` is the
// history file; `today` (YYYYMMDD) ends the printed five weeks.
int RunHistorySwitches(int argc, char** argv, const std::string& historyFile,
                       const std::string& today, std::FILE* out, std::FILE* err);

}  // namespace podrix
