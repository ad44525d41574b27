// Log helpers of the messaging object (internal to net/message).
#pragma once

#include <string>
#include <string_view>

#include "foundation/codepage.h"
#include "foundation/logging.h"

namespace podrix::message {

// Logs a line whose fixed text is Chinese: the source is UTF-8, the log file holds the code
// page. The line is formatted first and converted whole, so arguments must be UTF-8 too.
void LogUtf8(int level, const char* format, ...) PODRIX_PRINTF(2, 3);

// `url` for a log line: scheme, host and path; a query or fragment (a login token may ride in
// it) becomes "?...".
std::string UrlForLog(std::string_view url);

// Narrow (code page) form of server text, "?" for what the code page lacks.
inline std::string Narrow(std::u16string_view wide) {
    return WideToCodePageLossy(wide);
}
inline std::string Utf8(std::u16string_view wide) {
    return WideToUtf8(wide);
}

}  // namespace podrix::message
