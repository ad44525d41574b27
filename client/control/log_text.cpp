/*
 * Formats a log line whose fixed text is UTF-8 and converts the whole line to the configured code
 * page before logging it. Also shortens URLs for logs.
 */
#include "client/control/log_text.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/codepage.h"
#include "foundation/settings.h"

namespace podrix {

void LogUtf8(int level, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // Lines longer than 1023 bytes are cut at the buffer's end before the conversion.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Characters the code page lacks become "?", so the conversion never drops the line.
    std::string line = ConvertCharsetLossy(buffer, "UTF-8", kCodePage.Value().c_str(), "?");
    TRVX::Log(CPodrixLogger::Instance(), level, "%s", line.c_str());
}

std::string UrlForLog(const std::string& url) {
    size_t cut = url.find_first_of("?#");
    if (cut == std::string::npos) return url;
    return url.substr(0, cut) + "?...";
}

}  // namespace podrix
