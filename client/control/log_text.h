// Log lines whose fixed text is Chinese: the source holds UTF-8, the log files hold the code
// page. The format is formatted first and the whole line converted, so arguments must be numbers
// or ASCII (narrow text from files is already in the code page and is logged with LogInfo).
#pragma once

#include <string>

#include "foundation/logging.h"

namespace podrix {

void LogUtf8(int level, const char* format, ...) PODRIX_PRINTF(2, 3);

// `url` for a log line or the console: the scheme, host and path, with a query or fragment
// (which may carry a one-time login token) replaced by "?...".
std::string UrlForLog(const std::string& url);

}  // namespace podrix
