/*
 * Formats log lines whose text arrives as UTF-8 or UTF-16 and hands them to the process-wide
 * logger in the code page. LogUtf8 converts the finished line, while LogCp converts only its
 * format.
 */
#include "foundation/log_text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "foundation/codepage.h"
#include "foundation/settings.h"

namespace podrix {

void LogUtf8(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measures on a copy first, since the vsnprintf that fills buf consumes args. An n of 0 or
    // below logs an empty line.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        line.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    // The converted text goes in as a "%s" argument, so a "%" inside it is never read as a
    // conversion.
    TRVX::Log(CPodrixLogger::Instance(), level, "%s", Utf8ForLog(line).c_str());
}

void LogCp(int level, const char* utf8Format, ...) {
    // Multibyte characters of GBK and its kin never contain the byte "%", so the converted format
    // holds exactly the conversions the compiler checked against the UTF-8 one.
    std::string format = Utf8ToCodePage(utf8Format).value_or(utf8Format);
    va_list args;
    va_start(args, utf8Format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    TRVX::VLog(CPodrixLogger::Instance(), level, format.c_str(), args);
#pragma GCC diagnostic pop
    va_end(args);
}

std::string Utf8ForLog(std::string_view utf8) {
    return ConvertCharsetLossy(utf8, "UTF-8", kCodePage.Value().c_str(), "?");
}

std::string WideForLog(std::u16string_view wide) {
    return WideToCodePageLossy(wide);
}

std::string UrlForLog(std::string_view url) {
    // Cuts at the first "?" or "#": "/p?t=1" becomes "/p?...".
    size_t cut = url.find_first_of("?#");
    if (cut == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, cut)) + "?...";
}

}  // namespace podrix
