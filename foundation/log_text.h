// Text in each encoding on its way into the log. The sources hold UTF-8, server texts are UTF-16
// and the log files hold the code page (CODE_PAGE setting); these put each into a line.
#pragma once

#include <string>
#include <string_view>

#include "foundation/logging.h"

namespace podrix {

// A line whose format and arguments are UTF-8: formatted first, then converted whole ("?" for
// what the code page lacks).
void LogUtf8(int level, const char* format, ...) PODRIX_PRINTF(2, 3);

// A line whose format is UTF-8 and whose arguments are already narrow text of the code page
// (serials, dates, texts read from files): the format alone is converted, so the arguments stay
// untouched. A format the code page cannot hold is used as it stands.
void LogCp(int level, const char* utf8Format, ...) PODRIX_PRINTF(2, 3);

// Arguments for a code-page line (LogInfo, LogMajor, LogCp): UTF-8 or UTF-16 text in the code
// page, "?" for what it lacks.
std::string Utf8ForLog(std::string_view utf8);
std::string WideForLog(std::u16string_view wide);

// `url` for a log line or the console: the scheme, host and path, with a query or fragment
// (which may carry a one-time login token) replaced by "?...".
std::string UrlForLog(std::string_view url);

}  // namespace podrix
