/*
 * Cleans device or server text for one log line by replacing control bytes and capping its length.
 */
#include "reader/reader_log.h"

#include <string>

namespace podrix::reader {

std::string ForLog(std::string_view text, std::size_t max) {
    std::string out;
    for (char c : text.substr(0, max)) {
        // The cast lets bytes above 0x7f pass unchanged instead of testing below 0x20 as negative
        // values.
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    if (text.size() > max) out += "...";
    return out;
}

}  // namespace podrix::reader
