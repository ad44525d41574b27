#include "reader/reader_log.h"

#include <cstdarg>
#include <string>

#include "foundation/codepage.h"

namespace podrix::reader {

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

}  // namespace podrix::reader

namespace podrix::reader {

std::string ForLog(std::string_view text, std::size_t max) {
    std::string out;
    for (char c : text.substr(0, max)) {
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    if (text.size() > max) out += "...";
    return out;
}

}  // namespace podrix::reader
