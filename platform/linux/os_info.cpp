/*
 * Builds a one-line description of the operating system from os-release and uname. OsReleaseValue
 * finds a KEY=value line and unquotes the value. DescribeOS joins the non-empty parts with single
 * spaces and turns control characters into spaces. It then converts the line from UTF-8 to the
 * configured code page, putting '?' for characters that cannot be converted. GetOSDescription
 * prefers /etc/os-release over /usr/lib/os-release, and falls back to NAME when PRETTY_NAME is
 * missing.
 */
#include "platform/os_info.h"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

#include "foundation/codepage.h"
#include "foundation/settings.h"

namespace podrix::platform {
namespace {

// A missing or unreadable file gives an empty string, which the callers treat as absent.
std::string ReadSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// os-release values are shell-style: optionally in single or double quotes, with "\" escapes
// inside double quotes.
std::string Unquote(std::string_view v) {
    // Single quotes are simply stripped, with no escape handling inside them.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
        return std::string(v.substr(1, v.size() - 2));
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        // A backslash makes the next character literal, e.g. "a\"b" gives a"b. A backslash right
        // before the closing quote is kept as it is.
        if (v[i] == '\\' && i + 2 < v.size()) ++i;
        out += v[i];
    }
    return out;
}

// The description is one line: whatever the file holds, no control character gets through.
void AppendPart(std::string& line, std::string_view part) {
    if (part.empty()) return;
    if (!line.empty()) line += ' ';
    for (char c : part) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
}

}  // namespace

std::string OsReleaseValue(std::string_view osRelease, std::string_view key) {
    std::size_t pos = 0;
    while (pos < osRelease.size()) {
        std::size_t end = osRelease.find('\n', pos);
        if (end == std::string_view::npos) end = osRelease.size();
        std::string_view line = osRelease.substr(pos, end - pos);
        pos = end + 1;
        // Trailing CR, blanks and tabs are trimmed so CRLF files and padded lines still match.
        // Leading blanks are kept, so an indented key never matches.
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        // The '=' check keeps a key from matching a longer one, e.g. NAME does not match NAMES=x.
        // "KEY=" with nothing after it returns an empty value.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == '=') {
            return Unquote(line.substr(key.size() + 1));
        }
    }
    return {};
}

std::string DescribeOS(std::string_view prettyName, std::string_view kernel,
                       std::string_view release, std::string_view machine) {
    std::string line;
    AppendPart(line, prettyName);
    AppendPart(line, kernel);
    AppendPart(line, release);
    if (!machine.empty()) AppendPart(line, "(" + std::string(machine) + ")");
    // An empty line is returned without conversion or newline, which lets GetOSDescription report
    // false. Any other result ends in a newline.
    if (line.empty()) return line;
    return ConvertCharsetLossy(line, "UTF-8", kCodePage.Value().c_str(), "?") + "\n";
}

bool GetOSDescription(std::string& text) {
    std::string osRelease = ReadSmallFile("/etc/os-release");
    if (osRelease.empty()) osRelease = ReadSmallFile("/usr/lib/os-release");
    std::string pretty = OsReleaseValue(osRelease, "PRETTY_NAME");
    if (pretty.empty()) pretty = OsReleaseValue(osRelease, "NAME");
    struct utsname u {};
    bool haveUname = ::uname(&u) == 0;
    // Without uname, only the release name is described.
    std::string line = haveUname ? DescribeOS(pretty, u.sysname, u.release, u.machine)
                                 : DescribeOS(pretty, "", "", "");
    if (line.empty()) return false;
    text = line;
    return true;
}

}  // namespace podrix::platform
