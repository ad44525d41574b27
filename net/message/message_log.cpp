/*
 * Log helpers: LogUtf8 formats its arguments into one line, converts that line from UTF-8 to the
 * configured code page with "?" for what it lacks, and logs it. UrlForLog strips a URL's query or
 * fragment.
 */
#include "net/message/message_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "foundation/settings.h"

namespace podrix::message {

void LogUtf8(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measuring pass only: it consumes the copy, so `args` is still unread for the real write. A
    // negative result or zero leaves the line empty, and an empty line is still logged.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        line.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    std::string narrow = ConvertCharsetLossy(line, "UTF-8", kCodePage.Value().c_str(), "?");
    // "%s" keeps a converted line that contains "%" from being read as a format.
    TRVX::Log(CPodrixLogger::Instance(), level, "%s", narrow.c_str());
}

std::string UrlForLog(std::string_view url) {
    size_t cut = url.find_first_of("?#");
    if (cut == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, cut)) + "?...";
}

}  // namespace podrix::message
