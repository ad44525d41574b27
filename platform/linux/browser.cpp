/*
 * Finds a browser program by asking xdg-settings or xdg-mime for a handler's desktop-file id,
 * reading the first desktop file of that id in the XDG application folders, taking the program
 * word of its Exec key and resolving that to an absolute executable path. ProgramOfHandler runs
 * those steps for one query; GetDefaultBrowser tries the http, ftp and text/html queries in that
 * order, GetFtpBrowser only the ftp one. Every failing step gives an empty path; an unexpected id,
 * a desktop file without a usable program and a missing desktop file are also logged.
 */
#include "platform/browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "foundation/env_utils.h"
#include "foundation/logging.h"
#include "platform/linux/run_command.h"

namespace podrix::platform {
namespace {

// The time RunCommand is given for each tool run.
constexpr int kToolTimeoutMs = 5000;

std::string Trim(std::string_view s) {
    const char* ws = " \t\r\n";
    std::size_t b = s.find_first_not_of(ws);
    // Only whitespace gives an empty string; " a b\n" gives "a b".
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A desktop-file id as the tools print it ("firefox-esr.desktop"); anything else, such as a
// path, is not looked up.
bool IsDesktopId(const std::string& id) {
    const std::string suffix = ".desktop";
    // Needs at least one character before the suffix, so ".desktop" alone is refused.
    if (id.size() <= suffix.size() ||
        id.compare(id.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    // With no slash and no leading dot, folder + id stays a file directly in that folder; control
    // characters are refused so the id printed in log lines is plain text.
    if (id[0] == '.' || id.find('/') != std::string::npos) return false;
    for (char c : id) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

std::vector<std::string> ApplicationFolders() {
    std::vector<std::string> folders;
    std::string dataHome = Env("XDG_DATA_HOME");
    // The base-directory defaults: data home ~/.local/share, data dirs /usr/local/share and
    // /usr/share. The user's folder comes first, and ProgramOfHandler stops at the first file
    // found, so a user's desktop file wins over a system one. The trailing "/" of the default
    // gives "//applications/", which names the same folder.
    if (dataHome.empty() && !Env("HOME").empty()) dataHome = Env("HOME") + "/.local/share";
    if (!dataHome.empty()) folders.push_back(dataHome + "/applications/");
    std::string dirs = Env("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share/:/usr/share/";
    for (const std::string& d : SplitText(dirs, ":")) {
        if (!d.empty()) folders.push_back(d + "/applications/");
    }
    return folders;
}

std::string ResolveProgram(const std::string& program) {
    if (program.empty()) return {};
    // A name with a slash is used only when absolute; "bin/x" is refused rather than resolved
    // against the current folder.
    if (program.find('/') != std::string::npos) {
        return program[0] == '/' && IsExecutableFile(program) ? program : std::string();
    }
    for (const std::string& dir : SplitText(Env("PATH"), ":")) {
        // With PATH ":/usr/bin" only /usr/bin is tried.
        if (dir.empty() || dir[0] != '/') continue;  // never the current folder
        std::string candidate = dir + "/" + program;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

// Program path of the handler a tool names; empty when none or unusable.
std::string ProgramOfHandler(const std::vector<std::string>& query) {
    std::optional<std::string> answer = RunCommand(query, kToolTimeoutMs);
    if (!answer) return {};
    std::string id = Trim(*answer);
    if (id.empty()) return {};
    if (!IsDesktopId(id)) {
        LogMajor("Browser lookup: unexpected handler [%s]", id.c_str());
        return {};
    }
    for (const std::string& folder : ApplicationFolders()) {
        std::ifstream in(folder + id, std::ios::binary);
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Exec is read from the whole file, the program word is split off and then looked up in
        // PATH when it has no slash.
        std::string path = ResolveProgram(ProgramOfExec(DesktopEntryExec(text)));
        if (path.empty()) LogMajor("Browser lookup: no program for [%s]", id.c_str());
        return path;  // the first file of that id is the one that counts
    }
    LogMajor("Browser lookup: no desktop file [%s]", id.c_str());
    return {};
}

const std::vector<std::string> kHttpQuery{"xdg-settings", "get", "default-web-browser"};
const std::vector<std::string> kFtpQuery{"xdg-settings", "get", "default-url-scheme-handler",
                                         "ftp"};
const std::vector<std::string> kHtmlQuery{"xdg-mime", "query", "default", "text/html"};

}  // namespace

std::string DesktopEntryExec(std::string_view desktopFile) {
    bool inEntry = false;
    std::size_t pos = 0;
    while (pos < desktopFile.size()) {
        std::size_t end = desktopFile.find('\n', pos);
        if (end == std::string_view::npos) end = desktopFile.size();
        std::string line = Trim(desktopFile.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty() && line[0] == '[') {
            // Any other group header ends the [Desktop Entry] group, so Exec keys of action groups
            // are ignored.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        std::size_t eq = line.find('=');
        // The key is compared after trimming, so "Exec = x" matches; only the first Exec of the
        // group is used.
        if (eq == std::string::npos || Trim(line.substr(0, eq)) != "Exec") continue;
        // Only the general string escapes matter for the program word.
        std::string value = Trim(line.substr(eq + 1));
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // "a\sb" becomes "a b" and "\\" one backslash; a backslash at the very end is kept as
            // it is.
            if (value[i] == '\\' && i + 1 < value.size()) {
                char e = value[++i];
                out += e == 's' ? ' ' : e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
            } else {
                out += value[i];
            }
        }
        return out;
    }
    return {};
}

std::string ProgramOfExec(std::string_view exec) {
    std::string line = Trim(exec);
    if (line.empty()) return {};
    // "firefox %u" gives "firefox"; with no space or tab the whole line is the program.
    if (line[0] == '"') return ProgramPathFromCommand(line);
    return line.substr(0, line.find_first_of(" \t"));
}

WideString GetDefaultBrowser() {
    // As with the registry's http, ftp and htmlfile commands: the next handler is asked when
    // the previous one gives no program.
    for (const auto* query : {&kHttpQuery, &kFtpQuery, &kHtmlQuery}) {
        std::string path = ProgramOfHandler(*query);
        if (!path.empty()) return Utf8ToWide(path);
    }
    return {};
}

WideString GetFtpBrowser() {
    // An empty path gives an empty WideString.
    return Utf8ToWide(ProgramOfHandler(kFtpQuery));
}

}  // namespace podrix::platform
