// Log helpers of the reader program.
#pragma once

#include <string>
#include <string_view>

#include "foundation/logging.h"

namespace podrix::reader {

// For log lines whose fixed text is Chinese. The source holds UTF-8 and the log files hold the
// code page (CODE_PAGE setting), so the format is converted before the arguments are put in:
// arguments that are narrow text (device serials, dates, server texts) are already in the code
// page and stay untouched.
void LogCp(int level, const char* utf8Format, ...) PODRIX_PRINTF(2, 3);

// Text from the device or the server made safe for one log line: control characters become
// "?", and the text is cut after `max` bytes (marked by "...").
std::string ForLog(std::string_view text, std::size_t max = 128);

}  // namespace podrix::reader
